#!/usr/bin/env python3
"""Where collecting an answer by token starts to pay on the WebKitGTK transport (run inside
scripts/xvfb-run.sh, holding a heavy slot, or with --wayland for headless sway):

    bench/transport_crossover.py [--wayland] <test-player-executable> <player scheme> <player host> <player port> <frame url>

Runs the test variant twice, once with every answer through the scheme request and once with
every answer collected by token (GLOWMERE_TEST_COLLECT_FROM), and times page calls answered with
made-up values of several sizes (tests/shell/pages/bench_transport.html): min / median / max in ms
per size and way, with the load average.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
WAYLAND = "--wayland" in sys.argv
if WAYLAND:
    sys.argv.remove("--wayland")
sys.path.insert(0, str(ROOT / "tests" / "shell"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import player_e2e as base  # noqa: E402  (takes the five arguments above off sys.argv)
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402

# JSON bytes per code point of the made-up value (tests/shell/test_hooks.cpp: 31 bytes per 16).
BYTES_PER_POINT = 31 / 16
WAYS = {"scheme request": str(1 << 40), "by token": "0"}


def spread(values):
    return f"{min(values):.0f} / {statistics.median(values):.1f} / {max(values):.0f}"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def run(site, env, through_proxy):
    site.reports.clear()
    if WAYLAND:
        from wayland_session import WaylandSession, runnable
        copies = []
        with WaylandSession("sway", mode="1920x1080") as session:
            wl_env = dict(private_dirs(session.home), **through_proxy,
                          GLOWMERE_TEST_COLLECT_FROM=env["GLOWMERE_TEST_COLLECT_FROM"])
            player = session.spawn([runnable(base.EXE, copies), "--no-watchdog"], env=wl_env, log=subprocess.DEVNULL)
            return site.wait_for(["bench"], player)["bench"]
    player = subprocess.Popen([base.EXE, "--no-watchdog"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        return site.wait_for(["bench"], player)["bench"]
    finally:
        player.terminate()
        player.wait(20)


def main():
    home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-transport-bench-"))
    home.chmod(0o755)
    cert, key = base.make_certificate(home, base.HOST)
    cert.chmod(0o644)
    site = base.Site()
    site.mode = "bench_transport"
    proxy = base.Proxy(("127.0.0.1", 0), base.ProxyHandler)
    proxy.site = site
    serve_tls(proxy, cert, key)
    through_proxy = proxy_env(proxy, cert, base.HOST)
    env = dict(os.environ, HOME=str(home), **private_dirs(home), **through_proxy)
    env.pop("WAYLAND_DISPLAY", None)
    results = {}
    for way, threshold in WAYS.items():
        env["GLOWMERE_TEST_COLLECT_FROM"] = threshold
        results[way] = (run(site, env, through_proxy), load())
    proxy.shutdown()
    print(f"page call → value by answer size on {'headless sway' if WAYLAND else 'X11 (Xvfb)'}, taken "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} (shared 2-core machine), ms (min / median / max)")
    print("| answer (JSON bytes) | " + " | ".join(WAYS) + " |")
    print("|---|" + "---|" * len(WAYS))
    first = results["scheme request"][0]
    for way, (result, _) in results.items():
        if result["failure"]:
            raise SystemExit(f"{way}: {result['failure']}")
    for length in first["times"]:
        row = [spread(results[way][0]["times"][length]) for way in WAYS]
        print(f"| {int(int(length) * BYTES_PER_POINT):,} | " + " | ".join(row) + " |")
    print("load average after each way: " + "; ".join(f"{way} {loaded}" for way, (_, loaded) in results.items()))


if __name__ == "__main__":
    main()
