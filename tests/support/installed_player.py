"""The player address as an installed player reaches it: the tests that run the shipped package
in a root of its own point the address's host at that root's loopback and make the server's
throwaway certificate the root's one trusted authority (`trust_only`); the server here then
answers on the address's own port. The page posts what the bridge answered to /report/<kind>;
every report of a kind is kept, in order."""
import hashlib
import hmac
import http.server
import json
import os
import pathlib
import shutil
import socketserver
import ssl
import subprocess
import threading
import urllib.request

PAGES = pathlib.Path(__file__).resolve().parent.parent / "shell" / "pages"
# The application id get_device_id derives the device id with (see tests/commands).
APP_KEY = bytes.fromhex("5c1e8d2a93474f0bb62e71c40d98a356")


def run(*args, check=True, **kwargs):
    """A program run to its end, its output kept; a non-zero exit fails the case (unless `check` is off)."""
    result = subprocess.run(args, capture_output=True, text=True, errors="replace", **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def kept_root(command):
    """Runs a script that makes a Debian root once and keeps it (scripts/debian13-root.sh,
    scripts/arm64-root.sh) and returns (the root's path, None), or (None, why) where no root can be
    made on this machine at all: not root, or no Debian registry to make it from. Any other failure
    of the script is the test's failure."""
    if os.geteuid() != 0:
        return None, "making a Debian root and installing into it needs root"
    made = subprocess.run(command, capture_output=True, text=True)
    if made.returncode != 0:
        if not registry_reachable():
            return None, f"no root could be made: deb.debian.org is not reachable\n{made.stderr}"
        raise AssertionError(f"{' '.join(map(str, command))} failed:\n{made.stderr}")
    print(made.stderr, end="", flush=True)
    return made.stdout.strip(), None


def registry_reachable():
    try:
        with urllib.request.urlopen("http://deb.debian.org/debian/dists/trixie/Release.gpg", timeout=20):
            return True
    except OSError:
        return False


def expected_device_id(machine_id_hex):
    digest = bytearray(hmac.new(bytes.fromhex(machine_id_hex), APP_KEY, hashlib.sha256).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x40
    digest[8] = (digest[8] & 0x3F) | 0x80
    h = digest.hex().upper()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def trust_only(root, cert, host, machine_id):
    """The device `root` stands for: its machine id, `host` on its loopback, `cert` its only authority."""
    root = pathlib.Path(root)
    (root / "etc/machine-id").write_text(machine_id + "\n")
    (root / "etc/hosts").write_text(f"127.0.0.1 localhost\n127.0.0.1 {host}\n")
    certs = root / "etc/ssl/certs"
    certs.mkdir(parents=True, exist_ok=True)
    shutil.copy(cert, certs / "ca-certificates.crt")


class Site(http.server.BaseHTTPRequestHandler):
    """Serves `page` (its /*COMMON*/ replaced by the test pages' common.js) at the root."""
    protocol_version = "HTTP/1.1"
    page = ""
    reports = {}
    changed = threading.Condition()
    seen = []  # what came in, for the message of a failure

    def log_message(self, format, *args):
        Site.seen.append(format % args)

    def _answer(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/":
            page = Site.page.replace("/*COMMON*/", (PAGES / "common.js").read_text())
            self._answer(200, page.encode(), "text/html; charset=utf-8")
        else:
            self._answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if not self.path.startswith("/report/"):
            self._answer(404)
            return
        with Site.changed:
            Site.reports.setdefault(self.path[len("/report/"):], []).append(json.loads(body))
            Site.changed.notify_all()
        self._answer(200, b"{}")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        try:
            return super().get_request()
        except OSError as error:  # a refused handshake, for the message of a failure
            Site.seen.append(f"connection refused by TLS: {error}")
            raise


def serve(port, cert, key, page):
    """The TLS server on 127.0.0.1:`port`, serving `page`, in a thread; returns it (shut it down)."""
    Site.page = page
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", port), Site)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
