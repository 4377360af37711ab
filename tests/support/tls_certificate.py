"""The throwaway certificate of a test's loopback TLS server, and the pin Chromium takes for it."""
import base64
import hashlib
import ipaddress
import pathlib
import subprocess


def make_certificate(directory, *names):
    """Writes cert.pem and key.pem (a self-signed P-256 certificate, two days valid) into directory
    and returns their paths. Each name is a host name or an address (brackets of an IPv6 address
    allowed) and goes into the certificate's subject alternative names as such."""
    directory = pathlib.Path(directory)
    cert, key = directory / "cert.pem", directory / "key.pem"
    subject_names = []
    for name in names:
        bare = name.strip("[]")
        try:
            ipaddress.ip_address(bare)
            subject_names.append(f"IP:{bare}")
        except ValueError:
            subject_names.append(f"DNS:{name}")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=glowmere test", "-addext", f"subjectAltName={','.join(subject_names)}",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def spki_pin(cert):
    """Base64 of the SHA-256 of the certificate's public key, what Chromium's
    --ignore-certificate-errors-spki-list takes."""
    pem = subprocess.run(["openssl", "x509", "-in", str(cert), "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pem, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()
