"""Certificates made by the test with the openssl command, in a folder of its own:
a root CA that the test trusts (added to a Wine prefix's LocalMachine Root store,
nothing on the host changes) and server certificates signed by it, good or faulty.

    from certs import TestCa
    ca = TestCa(folder)
    good = ca.server("good", names=["localhost"])            # (cert path, key path)
    old = ca.server("expired", names=["localhost"], start="20200101000000Z", end="20200201000000Z")
    other = ca.server("wrong-name", names=["wrong.example"])
    stranger = TestCa(folder2, "Stranger Root").server("untrusted", names=["localhost"])
    alone = ca.self_signed("self", names=["localhost"])
"""
import os
import subprocess


def _openssl(*args, cwd=None):
    subprocess.run(["openssl"] + list(args), check=True, cwd=cwd, capture_output=True)


class TestCa:
    def __init__(self, folder, name="Nimbra Test Root"):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, "ca.pem")
        self.key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                 "-days", "30", "-subj", "/CN=%s" % name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        # `openssl ca` (for chosen validity dates) keeps a small database here.
        self.db = os.path.join(folder, "db")
        os.makedirs(self.db, exist_ok=True)
        open(os.path.join(self.db, "index.txt"), "w").close()
        with open(os.path.join(self.db, "serial"), "w") as f:
            f.write("1000\n")
        self.config = os.path.join(folder, "ca.cnf")
        with open(self.config, "w") as f:
            f.write("""[ca]
default_ca = test_ca
[test_ca]
database = %(db)s/index.txt
new_certs_dir = %(db)s
serial = %(db)s/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = copy
[anything]
commonName = supplied
""" % {"db": self.db})

    def _request(self, name, names):
        key = os.path.join(self.folder, name + ".key")
        csr = os.path.join(self.folder, name + ".csr")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=%s" % names[0],
                 "-addext", "subjectAltName=" + ",".join("DNS:" + n for n in names),
                 "-addext", "basicConstraints=CA:FALSE", "-addext", "extendedKeyUsage=serverAuth")
        return key, csr

    def server(self, name, names, start=None, end=None):
        """A server certificate for `names` signed by this CA (valid from now for 10 days,
        or from `start` to `end`, openssl's YYYYMMDDHHMMSSZ)."""
        key, csr = self._request(name, names)
        cert = os.path.join(self.folder, name + ".pem")
        dates = ["-startdate", start, "-enddate", end] if start else ["-days", "10"]
        _openssl("ca", "-batch", "-config", self.config, "-cert", self.cert, "-keyfile", self.key, "-in", csr,
                 "-out", cert, "-notext", *dates)
        return cert, key

    def self_signed(self, name, names):
        """A certificate for `names` that signs itself (no CA behind it)."""
        key = os.path.join(self.folder, name + ".key")
        cert = os.path.join(self.folder, name + ".pem")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "10",
                 "-subj", "/CN=%s" % names[0], "-addext", "subjectAltName=" + ",".join("DNS:" + n for n in names))
        return cert, key
