#!/usr/bin/env python3
"""Video soak: the player shows a looping 1080p30 H.264 clip for a long time (150 minutes by
default); every minute a screenshot of the display is taken and the PSS and private memory of
every process of the player (the shell, the web, network and any other engine process) are
sampled. Run inside scripts/xvfb-run.sh, holding a heavy slot:

    soak.py --media <folder for the clip> --player <glowmere-player-test> [--minutes 150]
            [--warmup 10] [--out DIR] [--frame URL]

Writes media-soak.csv (minute, process, pid, PSS KiB, private KiB, screenshot changed) to --out
and prints, per process, the least-squares slope per hour of PSS and private memory after the
warm-up: whether the web process's growth goes on (a leak) or levels off (a cache filling). The
screenshot of each minute is compared with the one before: a frozen picture shows as "same".
"""
import argparse
import csv
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
sys.path.insert(0, str(HERE.parent.parent / "tests" / "shell"))
import media_e2e  # noqa: E402
import media_site  # noqa: E402
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
sys.path.insert(0, str(HERE.parent))
import harness  # noqa: E402
from tls_certificate import make_certificate  # noqa: E402


def memory(pid):
    try:
        name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None
    values = media_site.memory_kib(pid)
    return name, values["Pss"], values["Uss"]


def slope_per_hour(points):
    if len(points) < 2:
        return 0.0
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    den = sum((x - mx) ** 2 for x, _ in points)
    return 60 * sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--minutes", type=int, default=150)
    parser.add_argument("--warmup", type=int, default=10)
    parser.add_argument("--out", default=".")
    parser.add_argument("--frame", default="https://signage-player.glowmere-digital.example/")
    args = parser.parse_args()
    media = pathlib.Path(args.media)
    clip = media_site.make_clip(media, "h264-1080p")
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-media-soak-"))
    host = urllib.parse.urlsplit(args.frame).hostname
    cert, key = make_certificate(home, host)
    proxy = media_e2e.Proxy(("127.0.0.1", 0), media_e2e.ProxyHandler)
    proxy.site = media_site.Site(media)
    serve_tls(proxy, cert, key)
    # One clip, measured over the whole soak: the page only reports once that long window ends.
    proxy.site.config = {"clips": [{"name": "soak", "src": f"https://{host}/media/{clip.name}"}], "report": "",
                         "warm": 2, "window": args.minutes * 60, "types": []}
    env = dict(os.environ, HOME=str(home), TZ=harness.time_zone_away_from_restart(), **private_dirs(home),
               **proxy_env(proxy, cert, host))
    player = subprocess.Popen([args.player, "--no-watchdog"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    series = {}
    try:
        proxy.site.wait_for(["playing-soak"], lambda: player.poll() is None, 120)
        print(f"playing, TZ={env['TZ']}; load average {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}", flush=True)
        previous = None
        started = time.monotonic()
        with open(out / "media-soak.csv", "w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(["minute", "process", "pid", "pss_kib", "private_kib", "screen"])
            for minute in range(args.minutes + 1):
                time.sleep(max(0.0, started + minute * 60 - time.monotonic()))
                if player.poll() is not None:
                    print(f"the player ended at minute {minute} with {player.returncode}")
                    break
                shot = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True,
                                      check=False).stdout
                screen = "first" if previous is None else ("changed" if shot != previous else "same")
                previous = shot
                for pid in media_site.descendants(player.pid):
                    sample = memory(pid)
                    if sample is None:
                        continue
                    name, pss, private = sample
                    writer.writerow([minute, name, pid, pss, private, screen])
                    if minute >= args.warmup:
                        series.setdefault((name, pid), []).append((minute, pss, private))
                file.flush()
    finally:
        os.killpg(player.pid, signal.SIGTERM)
        try:
            player.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(player.pid, signal.SIGKILL)
        proxy.shutdown()
    print(f"after the first {args.warmup} minutes, per process (MiB per hour):")
    for (name, pid), points in sorted(series.items()):
        pss = slope_per_hour([(m, p / 1024) for m, p, _ in points])
        private = slope_per_hour([(m, q / 1024) for m, _, q in points])
        print(f"  {name} ({pid}): PSS {pss:+.2f}, private {private:+.2f}, over {len(points)} samples")
    print(f"load average at the end {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}")


if __name__ == "__main__":
    main()
