#!/usr/bin/env python3
"""Serves demo/ as the player address of a local demo build, on loopback only.

    demo-server.py [--port N] [--wifi TEXT] [--join SSID:PASSWORD]

The page reads /demo-settings.json: `--wifi` says where its Wi-Fi answers come from (shown on the
page), `--join` names a network it joins once at start, as if the operator had typed it in. Each
answer the page gets is posted back to /answer and printed here as one line, so that the terminal
that runs the demo shows them too.
"""
import argparse
import functools
import http.server
import json
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent / "demo"
parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--port", type=int, default=8765)
parser.add_argument("--wifi", default="")
parser.add_argument("--join", default="")
args = parser.parse_args()
ssid, _, password = args.join.partition(":")
settings = json.dumps({"wifi": args.wifi, "join": {"ssid": ssid, "password": password} if ssid else None}).encode()


class Demo(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/demo-settings.json":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(settings)))
        self.end_headers()
        self.wfile.write(settings)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.path != "/answer" or not 0 < length <= 4096:
            self.send_error(400)
            return
        try:
            answer = json.loads(self.rfile.read(length))
            line = f"demo: {answer['command']} {answer['outcome']}: {answer['summary']}"
        except (ValueError, KeyError, TypeError):
            self.send_error(400)
            return
        print(line.replace("\n", " "), flush=True)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *_):
        pass


handler = functools.partial(Demo, directory=str(root))
with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
    print(f"demo player page on http://127.0.0.1:{args.port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
