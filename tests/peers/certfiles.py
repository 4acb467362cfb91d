"""The TLS peers' certificates (not a peer itself): the files tests/make_certificates.sh made in the
build's tests/certs/, beside this folder.

    localhost    for localhost, signed by the trusted test CA
    othername    for other.invalid only, signed by the test CA
    expired      for localhost, valid in 2020 only
    untrusted    for localhost, signed by a CA nobody trusts
"""

import os

FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "certs")
NAMES = ("localhost", "othername", "expired", "untrusted")


def paths(name):
    """(certificate, key, certificate followed by its CA's) of the name; an error when they are missing."""
    if name not in NAMES:
        raise ValueError("no certificate %r (one of %s)" % (name, ", ".join(NAMES)))
    files = tuple(os.path.join(FOLDER, name + ext) for ext in (".crt", ".key", ".chain.crt"))
    for path in files:
        if not os.path.isfile(path):
            raise ValueError("%s is missing: the certificate fixture (tls_certificates) has not run" % path)
    return files


def issuer_of(name):
    """The CA certificate that signed the name's."""
    return os.path.join(FOLDER, "untrusted-ca.crt" if name == "untrusted" else "ca.crt")


def pattern(size, offset=0):
    """The bytes of the test files and records: byte i is (offset + i) % 251."""
    return bytes((offset + i) % 251 for i in range(size))
