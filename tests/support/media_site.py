"""Video fixtures for the media end-to-end case and the media benchmark: clips made with Debian's
ffmpeg at run time, a loopback server that answers range requests (an engine's media loader asks
for byte ranges and rejects a plain 200 to them), and a page that plays one clip full-window and
reports what getVideoPlaybackQuality() counted over a measuring window.

The clips show a moving pattern with a frame counter, so that two screenshots a second apart differ
only if frames really reach the screen. They are longer than any measuring window: when a looping
video restarts, WebKitGTK starts its frame counters and currentTime from zero again, which would
read as a stall.
"""
import http.server
import json
import os
import pathlib
import re
import socketserver
import subprocess
import threading
import time
import urllib.parse

from chromium_stand_in import QUIET, write_chromium
from process_tree import descendants, memory_kib

# name: (file name, MIME type, codecs string for canPlayType, ffmpeg arguments after the inputs)
CLIPS = {
    "h264-1080p": ("h264-1080p.mp4", 'video/mp4; codecs="avc1.640028, mp4a.40.2"',
                   ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p",
                    "-b:v", "3M", "-maxrate", "4M", "-bufsize", "8M", "-g", "60",
                    "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"]),
    "vp9-1080p": ("vp9-1080p.webm", 'video/webm; codecs="vp9, opus"',
                  ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                   "-b:v", "3M", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "64k"]),
    "h264-2160p": ("h264-2160p.mp4", 'video/mp4; codecs="avc1.640033, mp4a.40.2"',
                   ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-level", "5.1",
                    "-pix_fmt", "yuv420p", "-b:v", "10M", "-maxrate", "12M", "-bufsize", "24M", "-g", "60",
                    "-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"]),
}
SIZES = {"h264-1080p": "1920x1080", "vp9-1080p": "1920x1080", "h264-2160p": "3840x2160"}
FPS = 30
RELEASE_GUARD = 300

# Small probes of the other formats signage uses: canPlayType and a short play of each.
PROBES = {
    "vp8-webm": ("vp8.webm", 'video/webm; codecs="vp8, vorbis"',
                 ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M",
                  "-c:a", "libvorbis"]),
    "av1-mp4": ("av1.mp4", 'video/mp4; codecs="av01.0.04M.08"',
                ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "1M", "-pix_fmt", "yuv420p", "-an"]),
    "av1-webm": ("av1.webm", 'video/webm; codecs="av01.0.04M.08, opus"',
                 ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "1M", "-pix_fmt", "yuv420p", "-c:a", "libopus"]),
    "mp3": ("audio.mp3", "audio/mpeg", ["-vn", "-c:a", "libmp3lame", "-b:a", "128k"]),
    "hls": ("hls/index.m3u8", "application/vnd.apple.mpegurl",
            ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "1M", "-g", "30", "-c:a", "aac",
             "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"]),
}
PROBE_SIZE = "640x360"


def make_clip(directory, name, seconds=24, size=None, recipe=None):
    """Writes one clip into directory (once: an existing file is kept) and returns its path."""
    file_name, _, args = recipe or CLIPS[name]
    size = size or SIZES.get(name, PROBE_SIZE)
    path = pathlib.Path(directory) / file_name
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name("partial-" + path.name)
    inputs = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={FPS}:duration={seconds}",
              "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}"]
    if file_name.endswith(".m3u8"):
        # The playlist names its segments relative to itself; ffmpeg writes them beside it.
        output = path
    else:
        output = partial
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *inputs, "-shortest", *args,
                    "-threads", "2", str(output)], check=True)
    if output != path:
        output.rename(path)
    return path


def mime_of(path):
    return {".mp4": "video/mp4", ".webm": "video/webm", ".mp3": "audio/mpeg", ".html": "text/html; charset=utf-8",
            ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}.get(path.suffix, "application/octet-stream")


PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>video</title>
<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}
video{width:100vw;height:100vh;display:block;object-fit:contain}</style></head><body>
<video id="v" autoplay muted loop playsinline></video>
<script>
// Plays each clip of the list in turn and reports, per clip: "playing-<name>" once it plays, then
// "result-<name>" with getVideoPlaybackQuality() at the start and end of the measuring window (or
// the MediaError). The list comes from the server (MEDIA_CONFIG) or from the address's query.
(async () => {
  const q = new URLSearchParams(location.search);
  const config = /*CONFIG*/ null || {
    clips: [{name: '', src: q.get('src')}], report: q.get('report') || '',
    warm: Number(q.get('warm') || 2), window: Number(q.get('window') || 10),
    types: JSON.parse(q.get('types') || '[]')};
  const video = document.getElementById('v');
  const post = (kind, body) => fetch(config.report + '/report/' + kind,
                                     {method: 'POST', body: JSON.stringify(body)});
  const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
  // Waits for data (buffering) show as "waiting" events; counted beside the frames.
  const waits = {waiting: 0, stalled: 0};
  video.addEventListener('waiting', () => ++waits.waiting);
  video.addEventListener('stalled', () => ++waits.stalled);
  const quality = () => {
    const p = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality() : null;
    return p ? {total: p.totalVideoFrames, dropped: p.droppedVideoFrames, t: performance.now(),
                current: video.currentTime, ready: video.readyState, ...waits} : null;
  };
  post('types', Object.fromEntries(config.types.map(t => [t, video.canPlayType(t)])));
  for (const clip of config.clips) {
    const suffix = clip.name ? '-' + clip.name : '';
    const error = () => ({error: video.error ? video.error.code : -1,
                          message: video.error ? video.error.message : ''});
    const started = new Promise(resolve => {
      video.onplaying = () => resolve(null);
      video.onerror = () => resolve(error());
    });
    video.src = clip.src;
    const failed = await started;
    if (failed) { await post('result' + suffix, failed); continue; }
    await post('playing' + suffix, {t: performance.now()});
    await sleep(config.warm * 1000);
    let failure = null;
    video.onerror = () => { failure = error(); };
    const start = quality(), samples = [];
    for (let second = 0; second < config.window; ++second) {
      await sleep(1000);
      samples.push(quality());
    }
    await post('result' + suffix, failure || {start: start, end: quality(), samples: samples, error: null,
                                              width: video.videoWidth, height: video.videoHeight});
    // The clip plays on for at least its hold and, with "release", until the server lets it go:
    // whatever the test does while this clip is on screen ends before the next clip starts.
    await Promise.all([sleep((clip.hold || 0) * 1000),
                       clip.release ? fetch(config.report + '/release/' + clip.name).catch(() => null) : null]);
    if (clip.loop) {
      // Through the end of the clip: the media time must go back (the loop restarted) and then
      // run on. Reported as "looped-<name>".
      let last = video.currentTime, wrapped = false;
      const deadline = performance.now() + (video.duration + 10) * 1000;
      while (!wrapped && performance.now() < deadline) {
        await sleep(250);
        wrapped = video.currentTime < last - 0.5;
        last = video.currentTime;
      }
      const at = video.currentTime, counted = quality();
      await sleep(2000);
      await post('looped' + suffix, {wrapped: wrapped, before: at, after: video.currentTime,
                                     paused: video.paused, ended: video.ended,
                                     frames_before: counted && counted.total, frames_after: quality() && quality().total});
    }
  }
})();
</script></body></html>
"""


class Site:
    """What the loopback server serves: the page, the clips from one folder, and the reports."""

    def __init__(self, media_dir):
        self.media_dir = pathlib.Path(media_dir)
        self.reports = {}
        self.changed = threading.Condition()
        self.ranges = 0
        self.config = None
        self.requests = []  # (monotonic time, Range header, bytes sent) of every clip request
        self.released = set()  # clips the page may go on from

    def page(self):
        """The video page; with a configuration (a list of clips), that list is baked into it."""
        return PAGE if self.config is None else PAGE.replace("/*CONFIG*/ null", json.dumps(self.config))

    def report(self, kind, body):
        with self.changed:
            self.reports[kind] = body
            self.changed.notify_all()

    def wait_for(self, kinds, alive, guard):
        """The reports of every kind in kinds; alive() false or guard seconds passing fail."""
        deadline = time.monotonic() + guard
        with self.changed:
            while not all(kind in self.reports for kind in kinds):
                if not alive():
                    raise AssertionError("the program under test ended early")
                if time.monotonic() > deadline:
                    raise AssertionError(f"no report for {[k for k in kinds if k not in self.reports]}")
                self.changed.wait(0.2)
            return {kind: self.reports[kind] for kind in kinds}

    def clear(self):
        with self.changed:
            self.reports.clear()

    def release(self, name):
        """Lets the page go on from clip `name` (a clip with "release" is held until then)."""
        with self.changed:
            self.released.add(name)
            self.changed.notify_all()

    def wait_released(self, name, guard):
        with self.changed:
            self.changed.wait_for(lambda: name in self.released, guard)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, mime, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", mime)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/report/"):
            self.server.site.report(path[len("/report/"):], json.loads(body or b"null"))
            return self.reply(200, b"{}", "application/json")
        self.reply(404, b"", "text/plain")

    def do_OPTIONS(self):
        self.reply(204, b"", "text/plain", [("Access-Control-Allow-Methods", "POST, GET"),
                                            ("Access-Control-Allow-Headers", "*")])

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path in ("/", "/video.html"):
            return self.reply(200, self.server.site.page().encode(), "text/html; charset=utf-8")
        if path.startswith("/release/"):
            # Answered once the test lets the clip go (the guard only ends a hung run's wait).
            self.server.site.wait_released(path[len("/release/"):], RELEASE_GUARD)
            return self.reply(200, b"{}", "application/json")
        if not path.startswith("/media/"):
            return self.reply(404, b"not here", "text/plain")
        root = self.server.site.media_dir.resolve()
        file = (root / path[len("/media/"):]).resolve()
        if root not in file.parents or not file.is_file():
            return self.reply(404, b"no such clip", "text/plain")
        data = file.read_bytes()
        self.server.site.requests.append((time.monotonic(), self.headers.get("Range"), len(data)))
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
        if not match or (not match.group(1) and not match.group(2)):
            return self.reply(200, data, mime_of(file), [("Accept-Ranges", "bytes")])
        if match.group(1):
            first = int(match.group(1))
            last = min(int(match.group(2)), len(data) - 1) if match.group(2) else len(data) - 1
        else:
            first, last = max(0, len(data) - int(match.group(2))), len(data) - 1
        if first >= len(data) or first > last:
            return self.reply(416, b"", mime_of(file), [("Content-Range", f"bytes */{len(data)}")])
        self.server.site.ranges += 1
        self.reply(206, data[first:last + 1], mime_of(file),
                   [("Accept-Ranges", "bytes"), ("Content-Range", f"bytes {first}-{last}/{len(data)}")])

    do_HEAD = do_GET


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(media_dir, port=0):
    """Starts the server on 127.0.0.1 (port 0: any free one); returns it, with .site and .origin."""
    server = Server(("127.0.0.1", port), Handler)
    server.site = Site(media_dir)
    server.origin = f"http://127.0.0.1:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def page_url(origin, clip_path, media_dir, window=10, warm=2, types=()):
    relative = pathlib.Path(clip_path).relative_to(media_dir).as_posix()
    query = urllib.parse.urlencode({"src": f"{origin}/media/{relative}", "window": window, "warm": warm,
                                    "types": json.dumps(list(types))})
    return f"{origin}/video.html?{query}"


def frames_shown_per_second(result):
    """Frames shown per second over the measuring window, (total - dropped) over wall time, and
    the frames dropped in it. Counted sample by sample (one a second): WebKitGTK starts its counters
    from zero again when its pipeline restarts (a loop, or a restart of the download), and a
    counter that went down counts from zero."""
    samples = [result["start"], *result.get("samples", []), result["end"]]
    shown = dropped = 0
    for before, after in zip(samples, samples[1:]):
        a, b = before["total"] - before["dropped"], after["total"] - after["dropped"]
        shown += b - a if b >= a else b
        dropped += after["dropped"] - before["dropped"] if after["dropped"] >= before["dropped"] else after["dropped"]
    seconds = (samples[-1]["t"] - samples[0]["t"]) / 1000.0
    return shown / seconds, dropped


def restarts(result):
    """How often the media time went back during the window (the picture jumped back)."""
    samples = [result["start"], *result.get("samples", []), result["end"]]
    return sum(1 for a, b in zip(samples, samples[1:]) if b["current"] < a["current"] - 0.5)


def screen_changes(display_env, count=3, gap=1.0):
    """How many of count-1 pairs of root-window screenshots gap seconds apart differ."""
    shots = []
    for _ in range(count):
        shot = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True,
                              env=display_env, check=True).stdout
        shots.append(shot)
        time.sleep(gap)
    return sum(1 for a, b in zip(shots, shots[1:]) if a != b)


def busy_seconds():
    """CPU seconds all processors of the machine have spent on anything but idling so far."""
    fields = [int(field) for field in pathlib.Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]]
    idle, iowait = fields[3], fields[4]
    return (sum(fields[:8]) - idle - iowait) / os.sysconf("SC_CLK_TCK")


class CpuTrail:
    """Once a second until stopped: how busy the machine's processors are and how much of that the
    processes below one pid take, so that a clip's frame rate is read beside what else the machine
    did during its window (another program's load shows as the difference)."""

    def __init__(self, pid, period=1.0):
        self.samples = []  # (monotonic time, machine busy seconds, CPU seconds of pid's tree)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(pid, period), daemon=True)
        self._thread.start()

    def _run(self, pid, period):
        while not self._stop.is_set():
            self.samples.append((time.monotonic(), busy_seconds(), cpu_seconds(descendants(pid))))
            self._stop.wait(period)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def cores(self, start, end):
        """Busy processors on average between two monotonic times, (whole machine, pid's tree),
        from the samples nearest them; None before two samples exist."""
        samples = list(self.samples)
        first = min(samples, key=lambda sample: abs(sample[0] - start), default=None)
        last = min(samples, key=lambda sample: abs(sample[0] - end), default=None)
        if first is None or last[0] <= first[0]:
            return None
        seconds = last[0] - first[0]
        return (last[1] - first[1]) / seconds, (last[2] - first[2]) / seconds


def cpu_seconds(pids):
    """User + system CPU seconds of the given processes so far (those that still exist)."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / tick
    return total


def pss_kib(pids):
    return sum(memory_kib(pid)["Pss"] for pid in pids)


def stand_in_chromium(directory, proxy_url, spki, disable_gpu=True):
    """A "chromium" first on PATH that starts Debian's with what a test browser needs besides the
    player's own switches: the loopback proxy, trust in the throwaway certificate, no GPU (unless
    disable_gpu is false: a benchmark compares the browser's own drawing path) and nothing that
    talks to the network by itself. Returns the folder to put first on PATH."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    quiet = [switch for switch in QUIET if disable_gpu or switch != "--disable-gpu"]
    write_chromium(directory, [f"--proxy-server={proxy_url}", f"--ignore-certificate-errors-spki-list={spki}", *quiet])
    return directory
