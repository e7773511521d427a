"""Test certificates for the simulated workstation's TLS endpoint.

`make_test_certificates(directory)` writes a small PKI into a directory:

- ``ca.pem`` / ``ca.key``: self-signed root CA.
- ``intermediate.pem`` / ``intermediate.key``: CA signed by the root.
- ``server.pem`` / ``server.key``: leaf for DNS "localhost" and IP 127.0.0.1, signed by the root.
- ``chain_leaf.pem`` / ``chain.key``: leaf for the same names, signed by the intermediate;
  ``chain.pem`` holds that leaf followed by the intermediate (what a server presents).
- ``wrong_host.pem`` / ``wrong_host.key``: leaf for DNS "wrong.example" only, signed by the root.
- ``expired.pem`` / ``expired.key``: leaf for localhost/127.0.0.1 whose validity ended yesterday.
- ``self_signed.pem`` / ``self_signed.key``: self-signed leaf for localhost/127.0.0.1.
"""

from __future__ import annotations

import datetime
import ipaddress
import ssl
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOCAL_NAMES = ("localhost", "127.0.0.1")


@dataclass(frozen=True)
class TestCertificates:
    directory: Path
    ca_cert: Path
    ca_key: Path
    intermediate_cert: Path
    intermediate_key: Path
    server_cert: Path
    server_key: Path
    chain_leaf_cert: Path
    chain_cert: Path  # leaf then intermediate
    chain_key: Path
    wrong_host_cert: Path
    wrong_host_key: Path
    expired_cert: Path
    expired_key: Path
    self_signed_cert: Path
    self_signed_key: Path

    # pytest must not take this for a test class.
    __test__ = False

    def server_pair(self, kind: str) -> tuple[Path, Path]:
        """(certificate file, key file) a server presents, by kind:
        "good", "chain", "wrong_host", "expired" or "self_signed"."""
        pairs = {
            "good": (self.server_cert, self.server_key),
            "chain": (self.chain_cert, self.chain_key),
            "wrong_host": (self.wrong_host_cert, self.wrong_host_key),
            "expired": (self.expired_cert, self.expired_key),
            "self_signed": (self.self_signed_cert, self.self_signed_key),
        }
        return pairs[kind]


def _new_key(key_type: str):
    if key_type == "ec":
        return ec.generate_private_key(ec.SECP256R1())
    if key_type == "rsa":
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)
    raise ValueError(f"unknown key type {key_type!r}")


def _name(common_name: str) -> x509.Name:
    return x509.Name(
        [
            x509.NameAttribute(NameOID.ORGANIZATION_NAME, "TQ8 Simulator"),
            x509.NameAttribute(NameOID.COMMON_NAME, common_name),
        ]
    )


def _san(names: tuple[str, ...]) -> x509.SubjectAlternativeName:
    entries: list[x509.GeneralName] = []
    for n in names:
        try:
            entries.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            entries.append(x509.DNSName(n))
    return x509.SubjectAlternativeName(entries)


def _build(
    subject: str,
    key,
    issuer_cert: x509.Certificate | None,
    issuer_key,
    *,
    ca: bool,
    names: tuple[str, ...] = (),
    not_before: datetime.datetime,
    not_after: datetime.datetime,
) -> x509.Certificate:
    issuer_name = issuer_cert.subject if issuer_cert is not None else _name(subject)
    signing_key = issuer_key if issuer_key is not None else key
    builder = (
        x509.CertificateBuilder()
        .subject_name(_name(subject))
        .issuer_name(issuer_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    )
    authority_key = issuer_cert.public_key() if issuer_cert is not None else key.public_key()
    builder = builder.add_extension(
        x509.AuthorityKeyIdentifier.from_issuer_public_key(authority_key), critical=False
    )
    if ca:
        builder = builder.add_extension(
            x509.BasicConstraints(ca=True, path_length=None if issuer_cert is None else 0),
            critical=True,
        ).add_extension(
            _key_usage(key_cert_sign=True, crl_sign=True),
            critical=True,
        )
    else:
        builder = (
            builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(
                _key_usage(key_encipherment=isinstance(key, rsa.RSAPrivateKey)),
                critical=True,
            )
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(_san(names), critical=False)
        )
    return builder.sign(signing_key, hashes.SHA256())


def _key_usage(**granted: bool) -> x509.KeyUsage:
    """Digital signatures plus what `granted` adds; every other usage is off."""
    usages = dict.fromkeys(
        ("content_commitment", "key_encipherment", "data_encipherment", "key_agreement", "key_cert_sign",
         "crl_sign", "encipher_only", "decipher_only"),
        False,
    )
    usages.update(granted)
    return x509.KeyUsage(digital_signature=True, **usages)


def _pem(cert: x509.Certificate) -> bytes:
    return cert.public_bytes(serialization.Encoding.PEM)


def _write_key(path: Path, key) -> None:
    path.write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )


def make_test_certificates(directory: str | Path, key_type: str = "ec") -> TestCertificates:
    """Writes the certificates described in the module docstring; key_type "ec" or "rsa"."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    # Backdated so that clock skew between processes never makes a fresh certificate "not yet valid".
    start = now - datetime.timedelta(days=1)
    end = now + datetime.timedelta(days=365)

    ca_key = _new_key(key_type)
    ca = _build("TQ8 Sim Root CA", ca_key, None, None, ca=True, not_before=start, not_after=end)
    inter_key = _new_key(key_type)
    inter = _build(
        "TQ8 Sim Intermediate CA", inter_key, ca, ca_key, ca=True, not_before=start, not_after=end
    )

    def leaf(subject, issuer, issuer_key, names=LOCAL_NAMES, not_before=start, not_after=end):
        key = _new_key(key_type)
        cert = _build(
            subject,
            key,
            issuer,
            issuer_key,
            ca=False,
            names=names,
            not_before=not_before,
            not_after=not_after,
        )
        return cert, key

    server, server_key = leaf("localhost", ca, ca_key)
    chained, chained_key = leaf("localhost", inter, inter_key)
    wrong, wrong_key = leaf("wrong.example", ca, ca_key, names=("wrong.example",))
    expired, expired_key = leaf(
        "localhost",
        ca,
        ca_key,
        not_before=now - datetime.timedelta(days=30),
        not_after=now - datetime.timedelta(days=1),
    )
    self_key = _new_key(key_type)
    self_signed = _build(
        "localhost", self_key, None, None, ca=False, names=LOCAL_NAMES, not_before=start, not_after=end
    )

    paths = TestCertificates(
        directory=d,
        ca_cert=d / "ca.pem",
        ca_key=d / "ca.key",
        intermediate_cert=d / "intermediate.pem",
        intermediate_key=d / "intermediate.key",
        server_cert=d / "server.pem",
        server_key=d / "server.key",
        chain_leaf_cert=d / "chain_leaf.pem",
        chain_cert=d / "chain.pem",
        chain_key=d / "chain.key",
        wrong_host_cert=d / "wrong_host.pem",
        wrong_host_key=d / "wrong_host.key",
        expired_cert=d / "expired.pem",
        expired_key=d / "expired.key",
        self_signed_cert=d / "self_signed.pem",
        self_signed_key=d / "self_signed.key",
    )
    for cert, key, cert_path, key_path in (
        (ca, ca_key, paths.ca_cert, paths.ca_key),
        (inter, inter_key, paths.intermediate_cert, paths.intermediate_key),
        (server, server_key, paths.server_cert, paths.server_key),
        (chained, chained_key, paths.chain_leaf_cert, paths.chain_key),
        (wrong, wrong_key, paths.wrong_host_cert, paths.wrong_host_key),
        (expired, expired_key, paths.expired_cert, paths.expired_key),
        (self_signed, self_key, paths.self_signed_cert, paths.self_signed_key),
    ):
        cert_path.write_bytes(_pem(cert))
        _write_key(key_path, key)
    paths.chain_cert.write_bytes(_pem(chained) + _pem(inter))
    return paths


def server_ssl_context(cert_file: str | Path, key_file: str | Path) -> ssl.SSLContext:
    """Server-side context presenting cert_file (which may hold a chain after the leaf)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(str(cert_file), str(key_file))
    return ctx


def format_fingerprint(digest: bytes) -> str:
    """Colon-separated upper-case hex pairs, e.g. "AB:CD:...:EF"."""
    return ":".join(f"{b:02X}" for b in digest)


def sha256_fingerprint(certificate: str | Path | bytes | x509.Certificate) -> str:
    """SHA-256 over the DER encoding of the first certificate given as a PEM file path,
    PEM/DER bytes or a loaded certificate, in the client's fingerprint text form."""
    if isinstance(certificate, x509.Certificate):
        cert = certificate
    else:
        data = certificate if isinstance(certificate, bytes) else Path(certificate).read_bytes()
        if b"-----BEGIN CERTIFICATE-----" in data:
            cert = x509.load_pem_x509_certificate(data)
        else:
            cert = x509.load_der_x509_certificate(data)
    return format_fingerprint(cert.fingerprint(hashes.SHA256()))
