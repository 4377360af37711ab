"""What a test's player runs with: its own XDG folders, and the loopback proxy the test build is
sent through (GLOWMERE_TEST_PROXY), which answers CONNECT itself with a throwaway certificate; and
the pieces of the loopback servers and proxies the cases run."""
import http.server
import pathlib
import ssl
import threading

XDG_DIRS = ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")


def private_dirs(home):
    """The XDG base folders under home, so that nothing the player keeps reaches the user's own."""
    return {name: str(pathlib.Path(home) / name.lower()) for name in XDG_DIRS}


def serve_tls(proxy, cert, key):
    """Gives the proxy the certificate it answers CONNECT with and serves it on a thread of its own."""
    proxy.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    proxy.tls.load_cert_chain(cert, key)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    return proxy


def proxy_env(proxy, cert, *hosts):
    """What the test build reads to reach every origin through the proxy, trusting cert for hosts."""
    return {"GLOWMERE_TEST_PROXY": f"http://127.0.0.1:{proxy.server_address[1]}", "GLOWMERE_TEST_CERT": str(cert),
            "GLOWMERE_TEST_CERT_HOSTS": ",".join(hosts)}


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 (connections kept), and nothing logged for every request."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


class LoopbackServer(http.server.ThreadingHTTPServer):
    """A thread per connection; the threads end with the test."""
    daemon_threads = True


def answer(handler, status, headers, payload):
    """Writes one whole answer: the site's status, headers and bytes, their length, never cached."""
    handler.send_response(status)
    for key, value in headers.items():
        handler.send_header(key, value)
    handler.send_header("Content-Length", str(len(payload)))
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
    handler.wfile.write(payload)


def open_tunnel(handler, serve):
    """Answers a CONNECT: established, then TLS on the server's certificate (server.tls, see
    serve_tls), the requests inside served by serve(tls_socket). A failed handshake ends the
    connection quietly."""
    handler.send_response(200, "Connection established")
    handler.end_headers()
    handler.wfile.flush()
    try:
        tls = handler.server.tls.wrap_socket(handler.connection, server_side=True)
    except (ssl.SSLError, OSError):
        handler.close_connection = True
        return
    serve(tls)
    handler.close_connection = True
