"""What a test's player runs with: its own XDG folders, and the loopback proxy the test build is
sent through (GLOWMERE_TEST_PROXY), which answers CONNECT itself with a throwaway certificate."""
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
