#!/usr/bin/env python3
"""Serves demo/ as the player address of a local demo build, on loopback only.

    demo-server.py [--port N]
"""
import argparse
import functools
import http.server
import pathlib

root = pathlib.Path(__file__).resolve().parent.parent / "demo"
parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--port", type=int, default=8765)
args = parser.parse_args()

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(root))
with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
    print(f"demo player page on http://127.0.0.1:{args.port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
