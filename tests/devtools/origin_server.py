#!/usr/bin/env python3
"""Two https origins on loopback for the engine tests: the "player" origin and a foreign one.

Usage: origin_server.py <work dir> [player-down | player-error]. A self-signed certificate is made in <work dir>; then one
NUL-terminated JSON message goes out on fd 4: {"player": port, "foreign": port, "spki": base64},
the SPKI hash being what chromium's --ignore-certificate-errors-spki-list takes. Both origins serve
GET /page?role=<name>: a page that runs the test scenarios through window.glowmere.invoke and
posts its results to the top frame, GET /heal: a player page that reports each of its loads
("loaded", then "answered" with the answer) and keeps a call in flight meanwhile, and GET /busy: one
that reports its load the same way and then holds its thread for 3 s at a time. With
"player-down" the player origin's port is bound but refuses connections until the test writes "u"
on fd 3; with "player-error" it answers every page with 503 until then. Once up, "d" on fd 3 takes
the player origin down again (refusing connections, on the same port) and "e" makes it answer 503;
each is acknowledged with one NUL-terminated JSON message on fd 4 once in effect, and "u" brings the
origin up again. The server ends when fd 3 reaches its end (the test is gone).
"""
import http.server
import json
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tls_certificate import make_certificate, spki_pin  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>test frame</title></head><body>
<script>
(async () => {
  const role = new URLSearchParams(location.search).get('role');
  const outcome = async (name, args) => {
    try { return { ok: true, value: await window.glowmere.invoke(name, args) }; }
    catch (error) { return { ok: false, value: error }; }
  };
  const results = {};
  results.echo = await outcome('echo', { text: 'h\\u00e9llo', n: 1 });
  // A payload that claims the shell's own origin or the player's: it must change nothing.
  results.forged = await outcome('echo', { origin: 'http://glowmere.localhost', caller: { origin: 'PLAYER' } });
  results.autostart = await outcome('plugin:autostart|enable', {});
  results.ssid_number = await outcome('connect_to_wifi', { ssid: 5 });
  results.no_password = await outcome('connect_to_wifi', { ssid: 'net' });
  results.bytes = await outcome('connect_to_wifi', new Uint8Array([1, 2, 3]));
  // Two calls in flight together: "hold" answers only once "release" has run.
  const both = await Promise.all([outcome('hold', {}), outcome('release', {})]);
  results.hold = both[0];
  results.release = both[1];
  // Calling the binding directly with a forged answer id settles nothing and reaches no command.
  try { window.__glowmere_binding(JSON.stringify({ id: 1, name: 'echo', kind: 'json', body: '{}', origin: 'x' })); }
  catch (error) {}
  window.top.postMessage({ role: role, origin: location.origin, results: results }, '*');
})();
</script></body></html>
"""

HEAL = """<!doctype html><html><head><meta charset="utf-8"><title>player</title></head><body>
<script>
(async () => {
  // In flight for the whole life of this document: the shell may lose the page under it.
  window.glowmere.invoke('hold', {}).catch(() => {});
  const count = await window.glowmere.invoke('loaded', {});
  await window.glowmere.invoke('answered', { count: count });
})();
</script><p>player</p></body></html>
"""

BUSY = """<!doctype html><html><head><meta charset="utf-8"><title>busy player</title></head><body>
<script>
(async () => {
  const count = await window.glowmere.invoke('loaded', {});
  await window.glowmere.invoke('answered', { count: count });
  // Then its thread is held for 3 s at a time, with short breaths between: slow, not hung.
  for (;;) {
    const until = Date.now() + 3000;
    while (Date.now() < until) {}
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
})();
</script><p>busy</p></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.server.failing[0] and self.server.player_origin.endswith(':%d' % self.server.server_address[1]):
            body = b'<html><body><h1>503 Service Unavailable</h1></body></html>'
            self.send_response(503)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        page = HEAL if self.path.startswith('/heal') else BUSY if self.path.startswith('/busy') else PAGE
        body = page.replace('PLAYER', self.server.player_origin).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    work = sys.argv[1]
    cert, key = make_certificate(work, '127.0.0.1')
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    player_down = len(sys.argv) > 2 and sys.argv[2] == 'player-down'
    failing = [len(sys.argv) > 2 and sys.argv[2] == 'player-error']

    def bound(port):
        # Bound now (the port is known and taken), listening only once activated.
        server = http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler, bind_and_activate=False)
        server.server_bind()
        server.socket = context.wrap_socket(server.socket, server_side=True)
        return server

    servers = [bound(0), bound(0)]
    player_port = servers[0].server_address[1]
    player_origin = 'https://127.0.0.1:%d' % player_port

    def activate(server):
        server.player_origin = player_origin
        server.failing = failing
        server.server_activate()
        threading.Thread(target=server.serve_forever, daemon=True).start()

    activate(servers[1])
    if not player_down:
        activate(servers[0])

    hello = {'player': player_port, 'foreign': servers[1].server_address[1], 'spki': spki_pin(cert)}
    os.write(4, json.dumps(hello).encode() + b'\0')
    while True:
        command = os.read(3, 4096)
        if not command:
            break
        for letter in command.decode(errors='replace'):
            if letter == 'u':
                failing[0] = False
                if player_down:
                    player_down = False
                    activate(servers[0])
            elif letter == 'd':
                if not player_down:
                    # A listening socket cannot stop listening: it is closed, and the port taken
                    # again at once by one that is only bound, which refuses connections.
                    servers[0].shutdown()
                    servers[0].server_close()
                    servers[0] = bound(player_port)
                    player_down = True
                os.write(4, json.dumps({'player': 'refused'}).encode() + b'\0')
            elif letter == 'e':
                failing[0] = True
                os.write(4, json.dumps({'player': 'error'}).encode() + b'\0')


if __name__ == '__main__':
    main()
