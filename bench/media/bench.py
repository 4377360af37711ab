#!/usr/bin/env python3
"""Video playback side by side: the player on each engine and plain `chromium --kiosk`, on the
same page and the same virtual display, in one run (bench/media/run.sh builds and starts it):

    bench.py --media <folder for the clips> --player <glowmere-player-test>
             [--chromium-player <glowmere-player>] [--rounds 3] [--clips a,b,c]
             [--webkit-rendering gpu,cpu] [--chromium-engine-disable-gpu] [--without-webkit]

--webkit-rendering runs the WebKitGTK player once per rendering path named (its settings file says
"rendering = <path>"), so the GL and the direct path are compared in one run; without it the
player takes the path it chooses itself. The player's browser gets no GPU switch, as plain
chromium gets none; --chromium-engine-disable-gpu gives it --disable-gpu as the tests do.

Each round starts every contender once with a fresh profile; its page plays 1080p30 H.264,
1080p30 VP9 and 2160p30 H.264 in turn (tests/support/media_site.py). Per clip and contender:
frames shown per second (getVideoPlaybackQuality: total - dropped over 10 s of wall time), frames
dropped in that window, CPU seconds of all the contender's processes per minute of video over the
same window, and the PSS of all its processes at the window's end. Figures are min / median / max
over the rounds, with the load average around the run (the machine may be shared: it is said with
the figures).

Every contender reaches the player address through a loopback proxy that is that origin itself
(https with a throwaway certificate): the player's test variants through their test hooks, plain
Chromium through --proxy-server and the certificate's key hash. Nothing leaves this machine.
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "shell"))
import media_e2e  # noqa: E402
import media_site  # noqa: E402
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
from tls_certificate import make_certificate, spki_pin  # noqa: E402

FRAME = "https://signage-player.glowmere-digital.example/"
CLIP_FILES = {name: media_site.CLIPS[name][0] for name in media_site.CLIPS}
WARM, WINDOW = 2, 10
GPU_SWITCH = False  # --chromium-engine-disable-gpu: the player's browser with --disable-gpu, as the tests run it
IDENTIFIER = "com.glowmere.player"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


class Contender:
    def __init__(self, name, command, routing, settings=""):
        self.name, self.command, self.routing = name, command, routing
        self.settings = settings  # the player's settings file (player.conf), if any


def run_round(contender, clips, media, frame):
    home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-media-bench-"))
    host = urllib.parse.urlsplit(frame).hostname
    origin = f"https://{host}"
    cert, key = make_certificate(home, host)
    spki = spki_pin(cert)
    proxy = media_e2e.Proxy(("127.0.0.1", 0), media_e2e.ProxyHandler)
    proxy.site = media_site.Site(media)
    serve_tls(proxy, cert, key)
    proxy.site.config = {"clips": [{"name": c, "src": f"{origin}/media/{CLIP_FILES[c]}"} for c in clips],
                         "report": "", "warm": WARM, "window": WINDOW, "types": []}
    proxy_url = f"http://127.0.0.1:{proxy.server_address[1]}"
    env = dict(os.environ, HOME=str(home), **private_dirs(home))
    if contender.settings:
        settings = home / "xdg_config_home" / IDENTIFIER / "player.conf"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(contender.settings)
    command = list(contender.command)
    if contender.routing == "proxy":
        env.update(proxy_env(proxy, cert, host))
    elif contender.routing == "chromium-on-path":
        # Plain chromium below gets no GPU switch, so neither does the player's browser here.
        tools = media_site.stand_in_chromium(home / "tools", proxy_url, spki, disable_gpu=GPU_SWITCH)
        env["PATH"] = f"{tools}{os.pathsep}{env.get('PATH', '')}"
    else:  # plain chromium: the same switches on its own command line
        command += [f"--user-data-dir={home / 'chromium'}", f"--proxy-server={proxy_url}",
                    f"--ignore-certificate-errors-spki-list={spki}", "--autoplay-policy=no-user-gesture-required",
                    "--no-first-run", "--password-store=basic"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        command.append(frame)
    log = open(home / "log", "w+")
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    rows = {}
    alive = lambda: process.poll() is None  # noqa: E731
    try:
        for clip in clips:
            try:
                proxy.site.wait_for([f"playing-{clip}"], alive, 120)
                time.sleep(WARM)
                pids = media_site.descendants(process.pid)
                cpu0, t0 = media_site.cpu_seconds(pids), time.monotonic()
                result = proxy.site.wait_for([f"result-{clip}"], alive, 60)[f"result-{clip}"]
                pids = media_site.descendants(process.pid)
                cpu = (media_site.cpu_seconds(pids) - cpu0) / (time.monotonic() - t0) * 60
                pss = media_site.pss_kib(pids) / 1024
            except AssertionError as failure:
                rows[clip] = {"error": str(failure)}
                break
            if result.get("error"):
                rows[clip] = {"error": f"MediaError {result['error']}"}
                continue
            fps, dropped = media_site.frames_shown_per_second(result)
            rows[clip] = {"fps": fps, "dropped": dropped, "cpu": cpu, "pss": pss}
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(20)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        proxy.shutdown()
        proxy.server_close()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return rows


def spread(values, fmt):
    if not values:
        return "-"
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--chromium-player")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--clips", default="h264-1080p,vp9-1080p,h264-2160p")
    parser.add_argument("--frame", default=FRAME)
    parser.add_argument("--webkit-rendering", default="",
                        help="comma-separated rendering paths (gpu, cpu) to run the WebKitGTK player with, "
                             "one contender each; default: the path the player chooses itself")
    parser.add_argument("--chromium-engine-disable-gpu", action="store_true")
    parser.add_argument("--without-webkit", action="store_true", help="only the chromium engine and plain chromium")
    args = parser.parse_args()
    global GPU_SWITCH
    GPU_SWITCH = args.chromium_engine_disable_gpu
    clips = args.clips.split(",")
    media = pathlib.Path(args.media)
    for clip in clips:
        media_site.make_clip(media, clip)
    contenders = [Contender(f"player, WebKitGTK, rendering = {path}" if path else "player, WebKitGTK",
                            [args.player, "--no-watchdog"], "proxy", f"rendering = {path}\n" if path else "")
                  for path in (args.webkit_rendering.split(",") if args.webkit_rendering else [""])
                  if not args.without_webkit]
    if args.chromium_player:
        contenders.append(Contender("player, chromium engine" + (" (--disable-gpu)" if GPU_SWITCH else ""),
                                    [args.chromium_player, "--no-watchdog", "--engine=chromium"],
                                    "chromium-on-path"))
    contenders.append(Contender("chromium --kiosk", ["chromium", "--kiosk"], "plain"))
    print(f"WebKitGTK {subprocess.run(['dpkg-query', '-W', '-f=${Version}', 'libwebkit2gtk-4.1-0'], capture_output=True, text=True).stdout},"
          f" {subprocess.run(['chromium', '--version'], capture_output=True, text=True).stdout.strip()}")
    print(f"load average before {load()}; {args.rounds} rounds, each contender in turn; "
          f"{WINDOW} s window after {WARM} s of warm-up")
    results = {(c.name, clip): [] for c in contenders for clip in clips}
    for round_number in range(args.rounds):
        for contender in contenders:
            for clip, row in run_round(contender, clips, media, args.frame).items():
                results[(contender.name, clip)].append(row)
        print(f"round {round_number + 1} done, load average {load()}", flush=True)
    raw = media / "bench-results.json"
    raw.write_text(json.dumps({f"{name} | {clip}": rows for (name, clip), rows in results.items()}, indent=1))
    print(f"raw figures in {raw}")
    print("\n| clip | contender | frames shown/s | dropped in 10 s | CPU s per min of video | PSS MiB | errors |")
    print("|---|---|---|---|---|---|---|")
    for clip in clips:
        for contender in contenders:
            rows = results[(contender.name, clip)]
            good = [r for r in rows if "error" not in r]
            errors = sorted({r["error"] for r in rows if "error" in r})
            print(f"| {clip} | {contender.name} | {spread([r['fps'] for r in good], '{:.1f}')} | "
                  f"{spread([r['dropped'] for r in good], '{:.0f}')} | {spread([r['cpu'] for r in good], '{:.0f}')} | "
                  f"{spread([r['pss'] for r in good], '{:.0f}')} | {', '.join(errors) or '-'} |")
    print(f"\nload average after {load()} (min/median/max over {args.rounds} rounds)")


if __name__ == "__main__":
    main()
