#!/usr/bin/env python3
"""take_screenshot from the page on an X11 display (run inside scripts/xvfb-run.sh, holding a heavy
slot), with the page's side of the answer split as in bench/wayland_screenshot.py:

    bench/x11_screenshot_split.py <test-player-executable> <player scheme> <player host> <player port> <frame url>

Prints the page call → data URL (21 calls after 3 warm-up calls) and, for the same call made
directly on the WebKitGTK transport: until the answer's headers arrive, the body carried to its
end, the JSON parse; min / median / max in ms with the load average.
"""
import os
import pathlib
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
import player_e2e as base  # noqa: E402  (takes the five arguments above off sys.argv)


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def main():
    home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-x11-bench-"))
    cert, key = base.make_certificate(home)
    site = base.Site()
    site.mode = "bench_screenshot"
    proxy = base.Proxy(("127.0.0.1", 0), base.ProxyHandler)
    proxy.site = site
    proxy.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    proxy.tls.load_cert_chain(cert, key)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    env = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = str(home / name.lower())
    env.update(HOME=str(home), GLOWMERE_TEST_PROXY=f"http://127.0.0.1:{proxy.server_address[1]}",
               GLOWMERE_TEST_CERT=str(cert), GLOWMERE_TEST_CERT_HOSTS=base.HOST)
    env.pop("WAYLAND_DISPLAY", None)
    player = subprocess.Popen([base.EXE, "--no-watchdog"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        result = site.wait_for(["bench"], player)["bench"]
    finally:
        player.terminate()
        player.wait(20)
        proxy.shutdown()
    print(f"take_screenshot from the page on X11, taken {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
          f"load average {load()} (shared 2-core machine)")
    if not result["ok"]:
        raise SystemExit(f"failed: {result['error']}")
    split = result["split"]
    size = "x".join(str(n) for n in result["size"])
    print("| screen | data URL | page call → data URL | headers | body | parse |")
    print("|---|---|---|---|---|---|")
    print(f"| {size} | {result['url_length'] / 1e6:.2f} MB | {spread(result['times'])} | {spread(split['headers'])} | "
          f"{spread(split['body'])} | {spread(split['parse'])} |")


if __name__ == "__main__":
    main()
