#!/usr/bin/env python3
"""Soak benchmark: the player under steady use for a fixed time, its memory sampled each minute.

    soak.py --player <glowmere-player built for http://127.0.0.1:PORT/> --port PORT --minutes N
            [--rate CALLS_PER_S] [--warmup MINUTES] [--out DIR] [--engine webkit|chromium] [--video]

Run inside scripts/xvfb-run.sh (bench/soak.sh does the build and that). The player shows
bench/page/soak.html, which calls take_screenshot every second and keeps bridge calls in flight at
the given rate; with --video it also loops a 1080p30 H.264 clip under all of that, full-window.
--engine chromium runs the player on Debian's Chromium (as root, where Chromium refuses its
sandbox, a stand-in first on PATH switches it off). The player runs with a TZ in which its daily
restart is a day away. Each minute the PSS and the private memory (/proc/<pid>/smaps_rollup) of the shell
process and of every engine process under it are sampled. Writes soak.csv and soak.png (gnuplot) to --out and prints the
slope per hour of each series after the warm-up (least squares), with the counts of calls made.
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import harness  # noqa: E402  (process tree, memory and stop helpers)
import chromium_stand_in  # noqa: E402
import media_site  # noqa: E402

VIDEO_CLIP = "h264-1080p"

progress = {"screenshots": 0, "screenshot_failures": 0, "calls": 0, "last_failure": None}


class Handler(media_site.Handler):
    """The soak page, its clip (with byte ranges, as a media server answers) and the progress."""

    def do_GET(self):
        if self.path.startswith("/media/"):
            return super().do_GET()
        video = json.dumps(self.server.video)
        body = (HERE / "page/soak.html").read_text().replace("/*VIDEO*/ null", video).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/progress":
            progress.update(json.loads(body or b"{}"))
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()


def process_name(pid):
    """The program's name, and for Chromium's children their role ("renderer 5", "gpu-process",
    "utility network"): Chromium rewrites its children's command lines into one string, whose last
    path component is not a name."""
    try:
        words = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "?"
    options = dict(word[2:].split("=", 1) for word in words if word.startswith("--") and "=" in word)
    role = options.get("type")
    if role == "renderer":
        return f"renderer {options.get('renderer-client-id', '?')}"
    if role == "utility":
        return f"utility {options.get('utility-sub-type', '?').rsplit('.', 1)[-1]}"
    if role:
        return role
    return os.path.basename(words[0]) if words else "?"


def sample(shell_pid):
    """(PSS, private) in kB per process: "shell", and each engine process by program name (summed
    when several share it). PSS moves whenever another program maps the same libraries (on a shared
    machine, other WebKit processes do); private memory (clean + dirty) does not, so growth of our
    own shows there."""
    def both(pid):
        values = harness.memory_kib(pid)
        return values.get("Pss", 0), values.get("Uss", 0)

    result = {"shell": both(shell_pid)}
    for pid in harness.descendants(shell_pid):
        if pid == shell_pid:
            continue
        name = process_name(pid)
        pss, private = both(pid)
        old_pss, old_private = result.get(name, (0, 0))
        result[name] = (old_pss + pss, old_private + private)
    return result


def slope_per_hour(points):
    """Least-squares slope of (minute, kB) points, in kB per hour."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return 60 * sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


def plot(csv_path, png_path, columns, warmup, load):
    """PSS solid, private memory dashed, one colour per process."""
    series = []
    for i, name in enumerate(columns):
        series.append(f"'{csv_path}' using 1:(${2 + 2 * i}/1024) with linespoints lc {i + 1} dt 1 title '{name} PSS'")
        series.append(f"'{csv_path}' using 1:(${3 + 2 * i}/1024) with lines lc {i + 1} dt 2 title '{name} private'")
    script = f"""
set terminal pngcairo size 1100,600 font 'DejaVu Sans,11'
set output '{png_path}'
set datafile separator ','
set key outside right top
set title 'Glowmere Player soak: memory per process ({load})'
set xlabel 'minutes'
set ylabel 'MiB'
set grid
set yrange [0:*]
set arrow from {warmup}, graph 0 to {warmup}, graph 1 nohead dashtype 3
set label 'end of warm-up' at {warmup}, graph 0.97 offset 0.5,0
plot {", ".join(series)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--minutes", type=int, required=True)
    parser.add_argument("--rate", type=float, default=100.0, help="bridge calls per second")
    parser.add_argument("--warmup", type=int, default=3, help="minutes left out of the slope")
    parser.add_argument("--out", default="build/bench/soak")
    parser.add_argument("--engine", choices=("webkit", "chromium"), default="webkit")
    parser.add_argument("--video", action="store_true", help="a looping 1080p clip under the calls")
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    server = harness.Server(("127.0.0.1", args.port), Handler)
    server.site = media_site.Site(out / "media")
    server.video = None
    if args.video:
        server.video = "/media/" + media_site.make_clip(out / "media", VIDEO_CLIP).name
    threading.Thread(target=server.serve_forever, daemon=True).start()
    command = [args.player, "--no-watchdog"] + (["--engine=chromium"] if args.engine == "chromium" else [])
    rows, names = [], ["shell"]
    with tempfile.TemporaryDirectory(prefix="glowmere-soak-") as profile:
        extra_env = {"TZ": harness.time_zone_away_from_restart()}
        if args.engine == "chromium":
            tools = pathlib.Path(profile) / "tools"
            tools.mkdir()
            chromium_stand_in.write_chromium(tools)
            extra_env["PATH"] = f"{tools}{os.pathsep}{os.environ.get('PATH', '')}"
        process = harness.Contender("player", command).start(profile, extra_env)
        print(f"{args.engine} engine{', video' if args.video else ''}, TZ={extra_env['TZ']}; load average "
              f"{' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}", flush=True)
        try:
            start = time.monotonic()
            # The first sample a minute in: at the spawn there is nothing to measure yet.
            for minute in range(1, args.minutes + 1):
                time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
                if process.poll() is not None:
                    print(f"the player ended early with {process.returncode}", file=sys.stderr)
                    break
                memory = sample(process.pid)
                names += [name for name in memory if name not in names]
                memory["all processes"] = tuple(map(sum, zip(*memory.values())))
                rows.append((minute, memory, dict(progress)))
                print(f"minute {minute:3d}: " + ", ".join(
                    f"{n} {p / 1024:.1f} MiB ({u / 1024:.1f} private)" for n, (p, u) in memory.items())
                      + f"; {progress['screenshots']} screenshots, {progress['calls']} calls"
                      + (f", video {progress.get('video_frames')} frames ({progress.get('video_dropped')} dropped)"
                         if args.video else ""), flush=True)
        finally:
            harness.stop(process)
            server.shutdown()

    columns = names + ["all processes"]
    csv_path, png_path = out / "soak.csv", out / "soak.png"
    with open(csv_path, "w") as csv:
        header = ["minute"] + [f"{c} {kind} kB" for c in columns for kind in ("PSS", "private")]
        csv.write(",".join(header + ["screenshots", "bridge calls", "video frames", "video dropped"]) + "\n")
        for minute, memory, counts in rows:
            values = [v for c in columns for v in memory.get(c, (0, 0))]
            values += [counts["screenshots"], counts["calls"], counts.get("video_frames", ""),
                       counts.get("video_dropped", "")]
            csv.write(",".join(str(v) for v in [minute] + values) + "\n")
    if shutil.which("gnuplot"):
        load = "take\\_screenshot every second, bridge calls in flight" + (", a looping 1080p clip" if args.video else "")
        plot(csv_path, png_path, columns, args.warmup, f"{args.engine} engine: {load}")

    last = rows[-1][2] if rows else progress
    print(f"\n{args.minutes} min: {last['screenshots']} screenshots ({last['screenshot_failures']} failed), "
          f"{last['calls']} bridge calls; last failure: {last['last_failure']}")
    if args.video:
        print(f"video: {last.get('video_frames')} frames, {last.get('video_dropped')} dropped, at "
              f"{last.get('video_time')} s of the clip, paused {last.get('video_paused')}, "
              f"error {last.get('video_error')}")
    print(f"load average at the end {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}")
    print(f"slope after the first {args.warmup} min (least squares over the per-minute samples):")
    for column in columns:
        for index, kind in enumerate(("PSS", "private")):
            points = [(minute, memory.get(column, (0, 0))[index]) for minute, memory, _ in rows if minute >= args.warmup]
            if points:
                print(f"  {column:22s} {kind:8s} {slope_per_hour(points) / 1024:+8.2f} MiB/h "
                      f"({points[0][1] / 1024:.1f} -> {points[-1][1] / 1024:.1f} MiB)")
    print(f"wrote {csv_path} and {png_path}")


if __name__ == "__main__":
    main()
