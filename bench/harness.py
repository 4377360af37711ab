#!/usr/bin/env python3
"""Side-by-side start-up, memory and bridge figures of the player, Chromium's kiosk mode and
python3-webview, on one page and one X display (run it inside scripts/xvfb-run.sh; bench/run.sh
does all of that).

    harness.py --player <glowmere-player built for http://127.0.0.1:PORT/> --port PORT [--runs N]
               [--bench-player <glowmere-player-bench>] [--baseline-player <an earlier build>]
               [--sections cold,timeline,bridge,options] [--options a,b+c,...]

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
- start-up timeline (glowmere-player-bench): the stages the shell marks itself (libraries loaded,
  GTK ready, web view created, start page committed and loaded), the moments the web and network
  processes first appear among its descendants (polled every 5 ms), and the framed page's load.
- engine options (glowmere-player-bench with GLOWMERE_BENCH_OPTIONS): all-process PSS and the
  framed page's load time for each option against none, run by run in turn.
- a baseline player (an earlier build for the same address) runs beside the player in every
  section it takes part in, in turn, so before and after meet the same machine.
Every figure is given as min / median / max over its runs, with the 1-minute load average before
and after its section; ratios are taken run by run (player run i against Chromium run i) and the
median of those is reported.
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
sys.path.insert(0, str(ROOT / "tests" / "support"))
from process_tree import descendants, memory_kib  # noqa: E402
START_PAGE_FRAME = 'src="https://signage-player.glowmere-digital.example"'

events = queue.Queue()
task = {"bridge": False}
WEB_PROCESS_NAMES = {"WebKitWebProces": "web process up", "WebKitNetworkP": "network process up"}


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
        if self.path.split("?")[0] == "/":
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


class Contender:
    def __init__(self, name, command, env=None):
        self.name, self.command, self.env = name, command, env or {}

    def start(self, profile, extra_env=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        env.update(HOME=profile, XDG_CONFIG_HOME=f"{profile}/config", XDG_DATA_HOME=f"{profile}/data",
                   XDG_CACHE_HOME=f"{profile}/cache", XDG_STATE_HOME=f"{profile}/state", **self.env)
        command = [part.replace("{profile}", profile) for part in self.command]
        return subprocess.Popen(command, env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# The player's daily restart (src/core/daily_restart.hpp), minutes after local midnight.
RESTART_MINUTE_OF_DAY = 14 * 60 + 1


def time_zone_away_from_restart():
    """A TZ value in which the player's daily restart is a day less two minutes away. A soak
    measures one run of the player, which in the field lasts a day from one restart to the next;
    the restart itself ends the process the soak samples."""
    now = time.gmtime()
    offset = (RESTART_MINUTE_OF_DAY + 2 - (now.tm_hour * 60 + now.tm_min)) % (24 * 60)
    if offset > 12 * 60:
        offset -= 24 * 60
    # POSIX counts the other way: "SOAK-2" is two hours east of UTC.
    return f"SOAK{'-' if offset >= 0 else '+'}{abs(offset) // 60}:{abs(offset) % 60:02d}"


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


def load_average():
    return os.getloadavg()[0]


def process_names(pids):
    names = {}
    for pid in pids:
        try:
            names[pid] = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            pass
    return names


def one_run(contender, settle, extra_env=None, timeline=False):
    """Cold start (s), own-process memory and whole-tree PSS (kB), or None when it never loaded.
    With `timeline`, also when the engine's processes first appeared (s after the spawn)."""
    while not events.empty():
        events.get_nowait()
    with tempfile.TemporaryDirectory(prefix="glowmere-bench-") as profile:
        started = time.monotonic()
        process = contender.start(profile, extra_env)
        try:
            seen = {}
            if timeline:
                # Poll for the engine's processes until the page reports; cheap enough at 5 ms.
                deadline = started + 60
                loaded = None
                while loaded is None and time.monotonic() < deadline:
                    for name in process_names(descendants(process.pid)).values():
                        for prefix, stage in WEB_PROCESS_NAMES.items():
                            if name.startswith(prefix) and stage not in seen:
                                seen[stage] = time.monotonic() - started
                    try:
                        name, arrived, body = events.get(timeout=0.005)
                        if name == "/loaded":
                            loaded = (arrived, body)
                    except queue.Empty:
                        pass
            else:
                loaded = wait_for("/loaded", 60)
            if loaded is None:
                return None
            cold = loaded[0] - started
            time.sleep(settle)
            own = memory_kib(process.pid)
            tree = descendants(process.pid)
            total_pss = sum(memory_kib(pid)["Pss"] for pid in tree)
            total_rss = sum(memory_kib(pid)["Rss"] for pid in tree)
            return {"cold": cold, "pss": own["Pss"], "rss": own["Rss"], "uss": own["Uss"], "total_pss": total_pss,
                    "total_rss": total_rss, "processes": len(tree), "seen": seen, "started": started}
        finally:
            stop(process)


def timeline_run(player, settle):
    with tempfile.NamedTemporaryFile(prefix="glowmere-timeline-", suffix=".txt") as marks:
        measured = one_run(player, settle, {"GLOWMERE_BENCH_TIMELINE": marks.name}, timeline=True)
        if measured is None:
            return None
        stages = dict(measured["seen"])
        for line in pathlib.Path(marks.name).read_text().splitlines():
            stage, _, stamp = line.partition(" ")
            # The shell's marks are CLOCK_MONOTONIC, the same clock as time.monotonic().
            stages.setdefault(stage, float(stamp) - measured["started"])
        stages["player frame loaded"] = measured["cold"]
        return stages


def bridge_run(player, variants, rounds, shots, extra_env=None, timeout=600):
    task.update(bridge=True, variants=variants, rounds=rounds, shots=shots)
    try:
        with tempfile.TemporaryDirectory(prefix="glowmere-bench-") as profile:
            process = player.start(profile, extra_env)
            try:
                result = wait_for("/bridge", timeout)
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
    calls = {v["name"]: v["calls"] for v in variants}
    return {"rates": {name: [calls[name] / (ms / 1000.0) for ms in times]
                      for name, times in body["rounds_ms"].items()},
            "answer": body.get("answer"), "shots_ms": body.get("shots_ms", []),
            "shot_error": body.get("shot_error"), "shot_length": body.get("shot_length", 0)}, imports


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


def spread(values, fmt="{:.2f}", unit=""):
    """min / **median** / max of the values, as text."""
    if not values:
        return "not measured"
    return (f"{fmt.format(min(values))}{unit} / **{fmt.format(median(values))}{unit}** / "
            f"{fmt.format(max(values))}{unit}")


def screen_size():
    try:
        out = subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=True).stdout
        return next(line.split()[1] for line in out.splitlines() if "dimensions:" in line).replace("x", " × ")
    except (OSError, subprocess.CalledProcessError, StopIteration):
        return "the whole screen"


def mark(ok):
    return "yes" if ok else "**no**"


def section_load(before):
    return f"{before:.1f} → {load_average():.1f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--bench-player")
    parser.add_argument("--baseline-player")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=1.5)
    parser.add_argument("--bridge-calls", type=int, default=2000)
    parser.add_argument("--bridge-rounds", type=int, default=3)
    parser.add_argument("--bridge-repeats", type=int, default=3)
    parser.add_argument("--peer-calls", type=int, default=40)
    parser.add_argument("--shots", type=int, default=15)
    parser.add_argument("--sections", default="cold,timeline,bridge,options")
    parser.add_argument("--options", default="cache-document-viewer,no-page-cache,network-memory-limit=256,"
                                             "cache-document-viewer+no-page-cache")
    args = parser.parse_args()
    sections = set(args.sections.split(","))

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
                      "class Api:\n"
                      "    def ping(self, params=None):\n"
                      "        return 'pong'\n"
                      "webview.create_window('Glowmere Player', sys.argv[1], fullscreen=True, js_api=Api())\n"
                      "webview.start(gui='gtk')\n")
    player = Contender("player", [args.player, "--no-watchdog"])
    baseline = Contender("baseline", [args.baseline_player, "--no-watchdog"]) if args.baseline_player else None
    contenders = [player] + ([baseline] if baseline else []) + [
        Contender("chromium", chromium),
        Contender("webview", ["/usr/bin/python3", "-c", webview_script, start_url]),
    ]
    print(f"{os.cpu_count()} CPUs; load average at the start {load_average():.1f}", flush=True)

    if "cold" in sections:
        before = load_average()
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
            print(f"cold start round {run}/{args.runs} done", file=sys.stderr, flush=True)
        report_cold(results, args, section_load(before))

    if "timeline" in sections and args.bench_player:
        before = load_average()
        bench = Contender("bench", [args.bench_player, "--no-watchdog"])
        timelines = []
        for run in range(args.runs + 1):
            stages = timeline_run(bench, 0.2)
            if stages and run > 0:
                timelines.append(stages)
        report_timeline(timelines, section_load(before))

    if "bridge" in sections:
        before = load_average()
        variants = [{"name": name, "calls": args.bridge_calls, "warmup": 500, "in_flight": 8}
                    for name in ("command", "unknown", "fetch-floor")]
        bridges = {}
        imports = []
        # Player and baseline take turns, a few rounds each time, so that both meet the same
        # phases of a busy machine.
        for repeat in range(args.bridge_repeats):
            for contender in [player] + ([baseline] if baseline else []):
                result, shots_import = bridge_run(contender, variants, args.bridge_rounds,
                                                  args.shots if repeat == 0 else 0)
                imports += shots_import
                if result is None:
                    continue
                merged = bridges.setdefault(contender.name, result)
                if merged is not result:
                    for name, rates in result["rates"].items():
                        merged["rates"][name] += rates
        peer_variant = [{"name": "pywebview", "calls": args.peer_calls, "warmup": 2, "in_flight": 1}]
        webview_peer = Contender("webview", ["/usr/bin/python3", "-c", webview_script,
                                             f"{server.origin}/?peer=pywebview"])
        bridges["pywebview"], _ = bridge_run(webview_peer, peer_variant, 3, 0, timeout=120)
        report_bridge(bridges, imports, args, section_load(before))

    if "options" in sections and args.bench_player:
        before = load_average()
        bench = Contender("bench", [args.bench_player, "--no-watchdog"])
        choices = ["none"] + args.options.split(",")
        measured = {choice: [] for choice in choices}
        for run in range(args.runs + 1):
            for choice in choices:
                env = {} if choice == "none" else {"GLOWMERE_BENCH_OPTIONS": choice.replace("+", ",")}
                result = one_run(bench, args.settle, env)
                if result and run > 0:
                    measured[choice].append(result)
            print(f"options round {run}/{args.runs} done", file=sys.stderr, flush=True)
        report_options(measured, section_load(before))

    server.shutdown()


def report_cold(results, args, load):
    def values(name, key, scale=1.0):
        return [r[key] / scale for r in results[name] if r]

    def pair_ratios(key, other="chromium"):
        return [p[key] / c[key] for p, c in zip(results["player"], results[other]) if p and c]

    mb = 1024.0
    cold_ratio = median(pair_ratios("cold"))
    total_ratio = median(pair_ratios("total_pss"))
    names = [n for n in ("player", "baseline", "chromium", "webview") if n in results]
    titles = {"player": "player", "baseline": "player before", "chromium": "Chromium `--kiosk`",
              "webview": "python3-webview"}
    print()
    print(f"Cold start and memory, {args.runs} runs each in turn (load {load}); min / **median** / max")
    print()
    print("| figure | " + " | ".join(titles[n] for n in names) + " | goal | met |")
    print("|---|" + "---|" * len(names) + "---|---|")
    print("| cold start to framed page loaded (s) | " +
          " | ".join(spread(values(n, "cold")) for n in names) +
          f" | ≤ 0.7 s | {mark(median(values('player', 'cold')) <= 0.7)} |")
    print("| cold start, ÷ Chromium run by run | " +
          " | ".join(spread([p["cold"] / c["cold"] for p, c in zip(results[n], results["chromium"]) if p and c])
                     if n != "chromium" else "1" for n in names) + f" | ≤ 0.5 | {mark(cold_ratio <= 0.5)} |")
    print("| own process PSS (MB) | " + " | ".join(spread(values(n, "pss", mb), "{:.1f}") for n in names) +
          f" | shell ≤ 30 MB | {mark(median(values('player', 'pss', mb)) <= 30)} |")
    print("| all processes PSS (MB) | " + " | ".join(spread(values(n, "total_pss", mb), "{:.0f}") for n in names) +
          " | — | — |")
    print("| all processes PSS, ÷ Chromium run by run | " +
          " | ".join(spread([p["total_pss"] / c["total_pss"] for p, c in zip(results[n], results["chromium"])
                             if p and c]) if n != "chromium" else "1" for n in names) +
          f" | ≤ 0.6 | {mark(total_ratio <= 0.6)} |")
    print("| processes | " + " | ".join(f"{median(values(n, 'processes')):.0f}" for n in names) + " | — | — |")


def report_timeline(timelines, load):
    order = ["libraries-loaded", "gtk-ready", "web-view-created", "network process up", "web process up",
             "start-page-committed", "start-page-loaded", "player frame loaded"]
    # In the order they happened (the network process starts while GTK is still being set up).
    order.sort(key=lambda stage: median([t[stage] for t in timelines if stage in t]) if timelines else 0)
    print()
    print(f"Cold start timeline of the player (glowmere-player-bench), {len(timelines)} runs (load {load}); "
          "milliseconds after the spawn, min / **median** / max")
    print()
    print("| stage | since spawn (ms) | since the stage before, median (ms) |")
    print("|---|---|---|")
    previous = 0.0
    for stage in order:
        values = [t[stage] * 1000 for t in timelines if stage in t]
        if not values:
            print(f"| {stage} | not seen | — |")
            continue
        print(f"| {stage} | {spread(values, '{:.0f}')} | {median(values) - previous:+.0f} |")
        previous = median(values)


def report_bridge(bridges, imports, args, load):
    print()
    print(f"Bridge round trips, {args.bridge_repeats} × {args.bridge_rounds} rounds of {args.bridge_calls} calls, "
          f"8 in flight, player and player before in turn "
          f"(load {load}); calls per second, min / **median** / max over the rounds")
    print()
    print("| call | player | player before | goal | met |")
    print("|---|---|---|---|---|")
    player, baseline = bridges.get("player"), bridges.get("baseline")
    labels = {"command": "trivial command (connect_to_wifi refused by its argument check in a worker task)",
              "unknown": "unknown command (refused on the main thread, no worker hop)",
              "fetch-floor": "engine floor: fetch of a blob URL (never reaches the shell)"}
    for name, label in labels.items():
        now = spread(player["rates"].get(name, []), "{:,.0f}") if player else "not measured"
        was = spread(baseline["rates"].get(name, []), "{:,.0f}") if baseline else "—"
        goal, met = ("≥ 8,000 calls/s", mark(player and min(player["rates"]["command"]) >= 8000)) \
            if name == "command" else ("—", "—")
        print(f"| {label} | {now} | {was} | {goal} | {met} |")
    peer = bridges.get("pywebview")
    peer_text = spread(peer["rates"].get("pywebview", []), "{:,.1f}") if peer else "not measured"
    print(f"| python3-webview's own JS → Python call (js_api; one in flight, its GTK transport allows no "
          f"more) | {peer_text} | — | — | — |")
    if player and player["answer"]:
        print(f"\nBridge answer to the trivial call: {player['answer']!r}")
    if player and player["shots_ms"] and not player["shot_error"]:
        print()
        print("| figure | player | player before | goal | met |")
        print("|---|---|---|---|---|")
        was = spread(baseline["shots_ms"], "{:.0f}", " ms") if baseline and baseline["shots_ms"] else "—"
        shot = median(player["shots_ms"])
        size = screen_size()
        goal = 80 if size.startswith("3840") else 25
        print(f"| `take_screenshot` {size} to data URL, from the page | "
              f"{spread(player['shots_ms'], '{:.0f}', ' ms')} | {was} | ≤ {goal} ms | {mark(shot <= goal)} |")
        import_ms = median(imports)
        print(f"| `import -window root png:-` ÷ `take_screenshot` (medians) | {import_ms / shot:.1f} "
              f"(`import` {spread(imports, '{:.0f}', ' ms')}) | — | ≥ 10 | {mark(import_ms / shot >= 10)} |")
    elif player:
        print(f"\n`take_screenshot` not measured: {player['shot_error']}")


def report_options(measured, load):
    mb = 1024.0
    print()
    print(f"Engine options on glowmere-player-bench, each against none in turn (load {load}); "
          "min / **median** / max")
    print()
    print("| option | all processes PSS (MB) | change of the median | framed page loaded (s) |")
    print("|---|---|---|---|")
    base = median([r["total_pss"] for r in measured["none"]]) / mb
    for choice, runs in measured.items():
        pss = [r["total_pss"] / mb for r in runs]
        change = f"{(median(pss) - base):+.0f} MB ({(median(pss) / base - 1) * 100:+.0f} %)" if pss else "—"
        print(f"| {choice} | {spread(pss, '{:.0f}')} | {change} | {spread([r['cold'] for r in runs])} |")


if __name__ == "__main__":
    main()
