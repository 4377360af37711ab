#!/usr/bin/env python3
"""Side-by-side start-up, memory and bridge figures of the player, Chromium's kiosk mode and
python3-webview, on one page and one X display (run it inside scripts/xvfb-run.sh; bench/run.sh
does all of that).

    harness.py --player <glowmere-player built for http://127.0.0.1:PORT/> --port PORT [--runs N]

What is measured:
- cold start: from the spawn of the program (fresh profile, fresh data folders) to the moment the
  framed benchmark page's `load` handler reaches this harness (a POST to /loaded on loopback).
  Every contender shows the same start page: one full-window frame of the benchmark page (the
  player its embedded one, the others /start.html, the same markup served by the harness).
- memory after load: 1.5 s after the load signal, PSS and RSS from /proc/<pid>/smaps_rollup of
  the program's own process, and PSS summed over it and all its descendants (engine processes).
- bridge round trip (player only): the page keeps 8 calls in flight through window.glowmere.invoke
  and reports rounds of N calls; calls per second = N / round time.
- take_screenshot (player only): timed in the page, from invoke to the PNG data URL, one call at a
  time; beside it ImageMagick's `import -window root png:-` on the same display.
Medians over the runs; ratios are taken run by run (player run i against Chromium run i) and then
the median of those is reported.
"""
import argparse
import http.server
import json
import os
import pathlib
import queue
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
START_PAGE_FRAME = 'src="https://signage-player.glowmere-digital.example"'

events = queue.Queue()
task = {"bridge": False}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, mime):
        self.send_response(code)
        self.send_header("Content-Type", mime)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/":
            self.send(200, (HERE / "page/index.html").read_bytes(), "text/html; charset=utf-8")
        elif self.path == "/start.html":
            page = (ROOT / "dist/index.html").read_text()
            assert START_PAGE_FRAME in page
            page = page.replace(START_PAGE_FRAME, f'src="{self.server.origin}"')
            self.send(200, page.encode(), "text/html; charset=utf-8")
        elif self.path == "/task":
            self.send(200, json.dumps(task).encode(), "application/json")
        else:
            self.send(404, b"not found", "text/plain")

    def do_POST(self):
        arrived = time.monotonic()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path in ("/loaded", "/bridge"):
            events.put((self.path, arrived, json.loads(body or b"{}")))
            self.send(204, b"", "text/plain")
        else:
            self.send(404, b"not found", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def descendants(pid):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def memory_kb(pid):
    values = {}
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key in ("Pss", "Rss", "Private_Clean", "Private_Dirty"):
                values[key] = int(rest.split()[0])
    except OSError:
        return {"Pss": 0, "Rss": 0, "Uss": 0}
    values["Uss"] = values.pop("Private_Clean", 0) + values.pop("Private_Dirty", 0)
    return values


class Contender:
    def __init__(self, name, command, env=None):
        self.name, self.command, self.env = name, command, env or {}

    def start(self, profile):
        env = dict(os.environ)
        env.update(HOME=profile, XDG_CONFIG_HOME=f"{profile}/config", XDG_DATA_HOME=f"{profile}/data",
                   XDG_CACHE_HOME=f"{profile}/cache", XDG_STATE_HOME=f"{profile}/state", **self.env)
        command = [part.replace("{profile}", profile) for part in self.command]
        return subprocess.Popen(command, env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(process):
    tree = descendants(process.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in tree:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            process.wait(timeout=5)
            break
        except subprocess.TimeoutExpired:
            continue
    # Engine processes may outlive their parent for a moment; none may outlive the benchmark.
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def wait_for(path, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            name, arrived, body = events.get(timeout=max(0.1, deadline - time.monotonic()))
        except queue.Empty:
            return None
        if name == path:
            return arrived, body
        if time.monotonic() > deadline:
            return None


def one_run(contender, settle):
    """Cold start (s), own-process memory and whole-tree PSS (kB), or None when it never loaded."""
    while not events.empty():
        events.get_nowait()
    with tempfile.TemporaryDirectory(prefix="glowmere-bench-") as profile:
        started = time.monotonic()
        process = contender.start(profile)
        try:
            loaded = wait_for("/loaded", 60)
            if loaded is None:
                return None
            cold = loaded[0] - started
            time.sleep(settle)
            own = memory_kb(process.pid)
            tree = descendants(process.pid)
            total_pss = sum(memory_kb(pid)["Pss"] for pid in tree)
            total_rss = sum(memory_kb(pid)["Rss"] for pid in tree)
            return {"cold": cold, "pss": own["Pss"], "rss": own["Rss"], "uss": own["Uss"], "total_pss": total_pss,
                    "total_rss": total_rss, "processes": len(tree)}
        finally:
            stop(process)


def bridge_run(player, calls, rounds, shots):
    task.update(bridge=True, warmup=500, calls=calls, rounds=rounds, in_flight=8, shots=shots)
    try:
        with tempfile.TemporaryDirectory(prefix="glowmere-bench-") as profile:
            process = player.start(profile)
            try:
                result = wait_for("/bridge", 300)
                # The same screen content as the player's screenshots: its window, still open.
                imports = import_runs(shots)
            finally:
                stop(process)
    finally:
        task.clear()
        task.update(bridge=False)
    if result is None:
        return None, imports
    body = result[1]
    return {"rates": [calls / (ms / 1000.0) for ms in body["rounds_ms"]], "answer": body.get("answer"),
            "shots_ms": body.get("shots_ms", []), "shot_error": body.get("shot_error"),
            "shot_length": body.get("shot_length", 0)}, imports


def import_runs(count):
    """Milliseconds of ImageMagick's `import -window root png:-` on the same display."""
    times = []
    for _ in range(count):
        started = time.monotonic()
        subprocess.run(["import", "-window", "root", "png:-"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times.append((time.monotonic() - started) * 1000.0)
    return times


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=1.5)
    parser.add_argument("--bridge-calls", type=int, default=2000)
    parser.add_argument("--bridge-rounds", type=int, default=7)
    parser.add_argument("--shots", type=int, default=15)
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.origin = f"http://127.0.0.1:{args.port}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    start_url = f"{server.origin}/start.html"

    # Nothing of the comparison may leave this machine: Chromium's background services are off
    # and anything else it tries goes to a closed loopback port.
    chromium = [shutil.which("chromium"), "--kiosk", "--user-data-dir={profile}/chromium",
                "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-pings", "--disable-breakpad", "--proxy-server=http://127.0.0.1:9", start_url]
    if os.geteuid() == 0:
        chromium.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
    webview_script = ("import sys, webview\n"
                      "webview.create_window('Glowmere Player', sys.argv[1], fullscreen=True)\n"
                      "webview.start(gui='gtk')\n")
    contenders = [
        Contender("player", [args.player, "--no-watchdog"]),
        Contender("chromium", chromium),
        Contender("webview", ["/usr/bin/python3", "-c", webview_script, start_url]),
    ]

    results = {c.name: [] for c in contenders}
    for run in range(args.runs + 1):
        # Contenders take turns so that a slow phase of the machine hits all of them alike; the
        # first round only warms the page cache of the programs' files and is not counted.
        for contender in contenders:
            measured = one_run(contender, args.settle)
            if measured is None:
                print(f"{contender.name}: the page never reported loaded (run {run})", file=sys.stderr)
            if run > 0:
                results[contender.name].append(measured)
        print(f"round {run}/{args.runs} done", file=sys.stderr, flush=True)

    bridge, imports = bridge_run(contenders[0], args.bridge_calls, args.bridge_rounds, args.shots)
    server.shutdown()
    report(results, bridge, imports, args)


def report(results, bridge, imports, args):
    def values(name, key):
        return [r[key] for r in results[name] if r]

    def pair_ratio(key):
        pairs = [(p[key], c[key]) for p, c in zip(results["player"], results["chromium"]) if p and c]
        return median([p / c for p, c in pairs])

    mb = 1024.0
    cold = {n: median(values(n, "cold")) for n in results}
    pss = {n: median(values(n, "pss")) / mb for n in results}
    rss = {n: median(values(n, "rss")) / mb for n in results}
    uss = {n: median(values(n, "uss")) / mb for n in results}
    total = {n: median(values(n, "total_pss")) / mb for n in results}
    total_rss = {n: median(values(n, "total_rss")) / mb for n in results}
    procs = {n: median(values(n, "processes")) for n in results}
    counted = {n: len(values(n, "cold")) for n in results}
    cold_ratio = pair_ratio("cold")
    total_ratio = pair_ratio("total_pss")
    rate = median(bridge["rates"]) if bridge else float("nan")

    def mark(ok):
        return "yes" if ok else "**no**"

    print()
    print(f"Runs counted: player {counted['player']}, Chromium {counted['chromium']}, "
          f"python3-webview {counted['webview']} (of {args.runs}); "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the end.")
    print()
    print("| figure | player | Chromium `--kiosk` | python3-webview | goal | met |")
    print("|---|---|---|---|---|---|")
    print(f"| cold start to framed page loaded, median | {cold['player']:.2f} s | {cold['chromium']:.2f} s "
          f"| {cold['webview']:.2f} s | ≤ 0.8 s | {mark(cold['player'] <= 0.8)} |")
    print(f"| cold start, player ÷ Chromium (median of per-run ratios) | {cold_ratio:.2f} | 1 | — "
          f"| ≤ 0.5 | {mark(cold_ratio <= 0.5)} |")
    print(f"| memory after load, own process PSS (RSS; private) | {pss['player']:.1f} MB ({rss['player']:.0f}; "
          f"{uss['player']:.0f}) | {pss['chromium']:.1f} MB ({rss['chromium']:.0f}; {uss['chromium']:.0f}) "
          f"| {pss['webview']:.1f} MB ({rss['webview']:.0f}; {uss['webview']:.0f}) "
          f"| shell ≤ 30 MB | {mark(pss['player'] <= 30)} |")
    print(f"| memory after load, all processes PSS (RSS sum; processes) | {total['player']:.1f} MB "
          f"({total_rss['player']:.0f}; {procs['player']:.0f}) | {total['chromium']:.1f} MB "
          f"({total_rss['chromium']:.0f}; {procs['chromium']:.0f}) | {total['webview']:.1f} MB "
          f"({total_rss['webview']:.0f}; {procs['webview']:.0f}) | — | — |")
    print(f"| all processes PSS, player ÷ Chromium (median of per-run ratios) | {total_ratio:.2f} | 1 | — "
          f"| ≤ 0.5 | {mark(total_ratio <= 0.5)} |")
    if bridge:
        print(f"| bridge round trip, trivial command, 8 in flight (median of {len(bridge['rates'])} "
              f"rounds of {args.bridge_calls}) | {rate:,.0f} calls/s | — | — | ≥ 5,000 calls/s "
              f"| {mark(rate >= 5000)} |")
    else:
        print("| bridge round trip | not measured: the page never reported | — | — | ≥ 5,000 calls/s | **no** |")
    import_ms = median(imports)
    if bridge and bridge["shots_ms"] and not bridge["shot_error"]:
        shot = median(bridge["shots_ms"])
        # Taken in turn, not at once: ratio of medians.
        print(f"| `take_screenshot` 1920 × 1080 to data URL, from the page (median of "
              f"{len(bridge['shots_ms'])}) | {shot:.0f} ms | — | — | ≤ 40 ms | {mark(shot <= 40)} |")
        print(f"| `import -window root png:-` ÷ `take_screenshot` | {import_ms / shot:.1f} "
              f"(`import` {import_ms:.0f} ms) | — | — | ≥ 5 | {mark(import_ms / shot >= 5)} |")
    else:
        error = bridge["shot_error"] if bridge else "no bridge run"
        print(f"| `take_screenshot` 1920 × 1080 to data URL | not measured: {error} | — | — | ≤ 40 ms | — |")
        print(f"| `import -window root png:-` (the comparison) | {import_ms:.0f} ms | — | — | — | — |")
    if bridge:
        print(f"\nBridge answer to the trivial call: {bridge['answer']!r}")


if __name__ == "__main__":
    main()
