#!/usr/bin/env python3
"""take_screenshot in a headless sway session, beside grim on the same output.

    bench/wayland_screenshot.py <test-player-executable> <player scheme> <player host> <player port> <frame url>

For each output size: the page's take_screenshot timed in the page from the call to the PNG data
URL (21 calls after 3 warm-up calls, one at a time), and grim (the whole process, writing its PNG)
run 21 times on the same output while the page shows the same frame. The session runs as the
test account of tests/support/wayland_session.py; traffic stays on loopback.
GLOWMERE_TEST_COLLECT_FROM=<bytes> (read by the test variant) moves the size from which answers
are collected by token: a size above the data URL's gives the whole answer through the scheme.
"""
import json
import os
import shutil
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import player_e2e as base  # noqa: E402  (takes the five arguments above off sys.argv)
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
from wayland_session import WaylandSession, runnable  # noqa: E402

SIZES = os.environ.get("GLOWMERE_SCREENSHOT_SIZES", "1280x720 1920x1080 3840x2160").split()
GRIM_RUNS = 21


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def main():
    shared = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-wl-bench-"))
    shared.chmod(0o755)
    cert, key = base.make_certificate(shared, base.HOST)
    cert.chmod(0o644)
    site = base.Site()
    site.mode = "bench_screenshot"
    proxy = base.Proxy(("127.0.0.1", 0), base.ProxyHandler)
    proxy.site = site
    serve_tls(proxy, cert, key)
    copies = []
    player_exe = runnable(base.EXE, copies)
    stages_exe = runnable(pathlib.Path(base.EXE).parent / "wayland_capture_stages", copies)
    print(f"take_screenshot under headless sway (pixman), taken {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"load average {load()} (shared 2-core machine)")
    print("| output | `take_screenshot`, page call → data URL, ms (min / median / max) | `grim` whole process, ms "
          "(min / median / max) | grim ÷ take_screenshot (medians) | load average after |")
    print("|---|---|---|---|---|")
    stage_rows = []
    split_rows = []
    for size in SIZES:
        site.reports.clear()
        with WaylandSession("sway", mode=size) as session:
            env = dict(private_dirs(session.home), **proxy_env(proxy, cert, base.HOST),
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/glowmere-no-system-bus")
            if "GLOWMERE_TEST_COLLECT_FROM" in os.environ:
                env["GLOWMERE_TEST_COLLECT_FROM"] = os.environ["GLOWMERE_TEST_COLLECT_FROM"]
            player = session.spawn([player_exe, "--no-watchdog"], env=env, log=subprocess.DEVNULL)
            result = site.wait_for(["bench"], player)["bench"]
            if not result["ok"]:
                print(f"| {size} | failed: {result['error']} | | | |")
                continue
            shots = session.private_dir("grim")
            grim = []
            for _ in range(GRIM_RUNS + 3):
                started = time.perf_counter()
                done = session.run(["grim", str(shots / "grim.png")])
                grim.append((time.perf_counter() - started) * 1000)
                if done.returncode != 0:
                    raise SystemExit(done.stderr.decode(errors="replace"))
            grim = grim[3:]
            ours = result["times"]
            # The stages, in the same session while the page shows the same frame.
            stages = session.run([stages_exe], timeout=300)
            if stages.returncode == 0:
                measured = json.loads(stages.stdout)
                stage_rows.append(f"| {size} | {spread(measured['capture'])} | {spread(measured['encode'])} | "
                                  f"{spread(measured['base64'])} | {spread(measured['command'])} | {load()} |")
            else:
                stage_rows.append(f"| {size} | failed: {stages.stderr.decode(errors='replace').strip()} | | | | |")
            print(f"| {size} | {spread(ours)} | {spread(grim)} | {statistics.median(grim) / statistics.median(ours):.1f} "
                  f"| {load()} |")
            split = result.get("split") or {}
            if split.get("headers"):
                collect = [spread(split[k]) if split.get(k) else "—" for k in ("collect", "value_parse")]
                split_rows.append(f"| {size} | {result['url_length'] / 1e6:.2f} MB | {spread(split['headers'])} | "
                                  f"{spread(split['body'])} | {spread(split['parse'])} | {collect[0]} | {collect[1]} |")
    print("\nStages in the same session, ms (min / median / max): the compositor's copy into the kept buffer, "
          "the PNG encoding on one thread, Base64, and the whole command on a pool of two workers without the bridge")
    print("| output | capture | PNG, one thread | Base64 | `take_screenshot` command | load average after |")
    print("|---|---|---|---|---|---|")
    for row in stage_rows:
        print(row)
    print("\nThe page's side of the same call, made directly on the engine's transport, ms (min / median / max): "
          "until the answer's headers arrive (the command plus the first piece), the body carried to its end, "
          "the JSON parse; where the body holds a token, the script message and its reply carrying the value "
          "(token fetch + reply carried), then the value's parse")
    print("| output | data URL | headers | body | parse | token fetch + reply carried | value parse |")
    print("|---|---|---|---|---|---|---|")
    for row in split_rows:
        print(row)
    proxy.shutdown()
    for folder in [*copies, shared]:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
