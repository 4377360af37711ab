#!/usr/bin/env python3
"""Which signage formats WebKitGTK plays with which of Debian's GStreamer packages (run it inside
scripts/xvfb-run.sh):

    formats.py --media <folder for the clips>

A package is taken away without uninstalling it (the machine is shared): the engine gets a
plugin folder of links to the plugins of the packages kept (GST_PLUGIN_SYSTEM_PATH_1_0, a private
registry). The engine's sandbox is off for this probe only, because the sandbox would not show the
private plugin folder. For each set and format: canPlayType, and whether 3 s of a short clip play
(frames counted by getVideoPlaybackQuality, MediaError code if any).
"""
import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
import media_site  # noqa: E402

PLUGIN_DIR = pathlib.Path("/usr/lib/x86_64-linux-gnu/gstreamer-1.0")
SETS = {
    "webkit's own Depends (base, good)": ["gstreamer1.0-libav", "gstreamer1.0-plugins-bad", "gstreamer1.0-gl"],
    "+ libav": ["gstreamer1.0-plugins-bad", "gstreamer1.0-gl"],
    "+ libav, gl": ["gstreamer1.0-plugins-bad"],
    "+ libav, gl, plugins-bad": [],
}
FORMATS = ["h264-mp4", "vp9-webm", "vp8-webm", "av1-mp4", "av1-webm", "mp3", "hls"]
H264 = ("h264.mp4", 'video/mp4; codecs="avc1.640028, mp4a.40.2"',
        ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p", "-c:a", "aac"])
VP9 = ("vp9.webm", 'video/webm; codecs="vp9, opus"',
       ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-c:a", "libopus"])


def recipe(name):
    return {"h264-mp4": H264, "vp9-webm": VP9}.get(name) or media_site.PROBES[name]


def plugin_folder(root, excluded):
    owned = set()
    for package in excluded:
        listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True).stdout
        owned |= {pathlib.Path(line).name for line in listing.splitlines() if line.endswith(".so")}
    folder = root / ("plugins-" + str(len(list(root.iterdir()))))
    folder.mkdir()
    for plugin in PLUGIN_DIR.glob("*.so"):
        if plugin.name not in owned:
            (folder / plugin.name).symlink_to(plugin)
    return folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    args = parser.parse_args()
    media = pathlib.Path(args.media)
    clips = {name: media_site.make_clip(media, name, seconds=8, size=media_site.PROBE_SIZE, recipe=recipe(name))
             for name in FORMATS}
    server = media_site.serve(media)
    print(f"load average {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}")
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for set_name, excluded in SETS.items():
            folder = plugin_folder(root, excluded)
            env = {**os.environ, "GST_PLUGIN_SYSTEM_PATH_1_0": str(folder), "GST_PLUGIN_PATH_1_0": "",
                   "GST_REGISTRY_1_0": str(folder / "registry.bin"),
                   "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
            cells = []
            for name in FORMATS:
                server.site.clear()
                mime = recipe(name)[1]
                url = media_site.page_url(server.origin, clips[name], media, window=3, warm=0, types=[mime])
                probe = subprocess.Popen([sys.executable, str(HERE / "webkit_probe.py"), url], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    types = server.site.wait_for(["types"], lambda: probe.poll() is None, 60)["types"]
                    try:
                        result = server.site.wait_for(["result"], lambda: probe.poll() is None, 20)["result"]
                    except AssertionError:
                        result = {"error": "no playback"}
                finally:
                    probe.send_signal(signal.SIGTERM)
                    try:
                        probe.wait(15)
                    except subprocess.TimeoutExpired:
                        probe.kill()
                        probe.wait()
                can = types.get(mime) or '""'
                if result.get("error"):
                    cells.append(f"{name}: canPlayType {can}, error {result['error']}")
                else:
                    shown = result["end"]["total"] - result["end"]["dropped"]
                    cells.append(f"{name}: canPlayType {can}, plays ({shown} frames in 3 s)"
                                 if name != "mp3" else f"{name}: canPlayType {can}, plays"
                                 f" (clock {result['end']['current'] - result['start']['current']:.1f} s in 3 s)")
                time.sleep(0.2)
            print(f"{set_name}:\n  " + "\n  ".join(cells), flush=True)


if __name__ == "__main__":
    main()
