#!/usr/bin/env python3
"""take_screenshot from the page on an X11 display (run inside scripts/xvfb-run.sh, holding a heavy
slot), with the page's side of the answer split as in bench/wayland_screenshot.py:

    bench/x11_screenshot_split.py <test-player-executable> <player scheme> <player host> <player port> <frame url>

Prints the page call → data URL (21 calls after 3 warm-up calls) and, for the same call made
directly on the WebKitGTK transport: until the answer's headers arrive, the body carried to its
end, the JSON parse, and where the value is collected by token: the script message and its reply
carrying the value, then the value's parse; min / median / max in ms with the load average.
GLOWMERE_TEST_COLLECT_FROM=<bytes> (read by the test variant) moves the size from which answers
are collected by token: a size above the data URL's gives the whole answer through the scheme.

    bench/x11_screenshot_split.py --chromium <glowmere-player> <player scheme> <player host> <player port> <frame url>

runs the player on its chromium engine instead (Debian's Chromium through a stand-in on PATH that
adds the loopback proxy and trust in the throwaway certificate): the page call → data URL only, its
answer carried over the DevTools pipe.
"""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHROMIUM = "--chromium" in sys.argv
if CHROMIUM:
    sys.argv.remove("--chromium")
sys.path.insert(0, str(ROOT / "tests" / "shell"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
import player_e2e as base  # noqa: E402  (takes the five arguments above off sys.argv)
import media_site  # noqa: E402
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
from tls_certificate import spki_pin  # noqa: E402


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def spread_or_dash(values):
    return spread(values) if values else "—"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def main():
    home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-x11-bench-"))
    cert, key = base.make_certificate(home, base.HOST)
    site = base.Site()
    site.mode = "bench_screenshot"
    proxy = base.Proxy(("127.0.0.1", 0), base.ProxyHandler)
    proxy.site = site
    serve_tls(proxy, cert, key)
    env = dict(os.environ, HOME=str(home), **private_dirs(home), **proxy_env(proxy, cert, base.HOST))
    env.pop("WAYLAND_DISPLAY", None)
    extra = []
    if CHROMIUM:
        tools = media_site.stand_in_chromium(home / "tools", env["GLOWMERE_TEST_PROXY"], spki_pin(cert))
        env["PATH"] = f"{tools}{os.pathsep}{env.get('PATH', '')}"
        extra = ["--engine=chromium"]
    player = subprocess.Popen([base.EXE, "--no-watchdog", *extra], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        result = site.wait_for(["bench"], player)["bench"]
    finally:
        player.terminate()
        player.wait(20)
        try:
            os.killpg(player.pid, signal.SIGKILL)  # whatever of its session is left (a browser)
        except ProcessLookupError:
            pass
        proxy.shutdown()
    print(f"take_screenshot from the page on X11, taken {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"load average {load()} (shared 2-core machine)")
    if not result["ok"]:
        raise SystemExit(f"failed: {result['error']}")
    if CHROMIUM:
        size = "x".join(str(n) for n in result["size"])
        print("| screen | data URL | page call → data URL, chromium engine |")
        print("|---|---|---|")
        print(f"| {size} | {result['url_length'] / 1e6:.2f} MB | {spread(result['times'])} |")
        return
    split = result["split"]
    size = "x".join(str(n) for n in result["size"])
    print("| screen | data URL | page call → data URL | headers | body | parse | token fetch + reply carried "
          "| value parse |")
    print("|---|---|---|---|---|---|---|---|")
    print(f"| {size} | {result['url_length'] / 1e6:.2f} MB | {spread(result['times'])} | {spread(split['headers'])} | "
          f"{spread(split['body'])} | {spread(split['parse'])} | {spread_or_dash(split.get('collect'))} | "
          f"{spread_or_dash(split.get('value_parse'))} |")


if __name__ == "__main__":
    main()
