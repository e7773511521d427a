"""The simulator's WebSocket handshake: headers, authorization, protocol version, TLS."""

import base64
import hashlib
import ssl

import pytest
from websockets.exceptions import InvalidStatus

from sim import SimulatedWorkstation, server_ssl_context, sha256_fingerprint
from sim_testing import CLIENT_AGENT, ask, connect, request


def basic(user: str, password: str) -> str:
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def test_accepts_library_handshake_and_records_headers(sim):
    with connect(sim, headers={"Q-Supported-Protocol-Version": "12"}) as ws:
        reply = ask(ws, request("/id"))
    assert reply["status"] == "SUCCESS"
    assert reply["workstation"]["protocol_version"] == 12
    assert len(sim.handshakes) == 1
    shake = sim.handshakes[0]
    assert (shake.path, shake.status) == ("/default", 101)
    assert sim.handshake_headers[0]["User-Agent"] == CLIENT_AGENT
    assert sim.handshake_headers[0]["Q-Supported-Protocol-Version"] == "12"
    assert "Authorization" not in sim.handshake_headers[0]


@pytest.mark.parametrize(
    "sim_kwargs, headers, path, expected",
    [
        # credentials
        ({"user": "op", "password": "pw"}, {"Authorization": basic("op", "pw")}, "/default", 101),
        ({"user": "op", "password": "pw"}, {"Authorization": basic("op", "wrong")}, "/default", 401),
        ({"user": "op", "password": "pw"}, {}, "/default", 401),
        ({"user": "op", "password": "pw"}, {"Authorization": "Bearer abc"}, "/default", 401),
        ({"user": "op", "password": "pw"}, {"Authorization": "Basic !!notbase64"}, "/default", 401),
        # a user without password is "user:" on the wire
        ({"user": "op", "password": ""}, {"Authorization": basic("op", "")}, "/default", 101),
        # no credentials configured: whatever the client sends is fine
        ({}, {"Authorization": basic("x", "y")}, "/default", 101),
        # protocol version
        ({}, {"Q-Supported-Protocol-Version": "11"}, "/default", 409),
        ({}, {"Q-Supported-Protocol-Version": "twelve"}, "/default", 409),
        ({}, {}, "/default", 101),  # the client ignores mismatches and sends no version
        ({"protocol_version": 13}, {"Q-Supported-Protocol-Version": "12"}, "/default", 409),
        ({"protocol_version": 13}, {"Q-Supported-Protocol-Version": "13"}, "/default", 101),
        # authorization is checked before the version
        ({"user": "op", "password": "pw"}, {"Q-Supported-Protocol-Version": "11"}, "/default", 401),
        # only the device's target exists
        ({}, {"Q-Supported-Protocol-Version": "12"}, "/other", 404),
    ],
)
def test_handshake_outcome(sim_kwargs, headers, path, expected):
    with SimulatedWorkstation(http_port=None, udp_port=None, **sim_kwargs) as sim:
        if expected == 101:
            with connect(sim, headers=headers, path=path) as ws:
                assert ask(ws, request("/status"))["status"] == "SUCCESS"
        else:
            with pytest.raises(InvalidStatus) as info:
                connect(sim, headers=headers, path=path)
            assert info.value.response.status_code == expected
            if expected == 401:
                assert info.value.response.headers["WWW-Authenticate"].startswith("Basic")
        assert [h.status for h in sim.handshakes] == [expected]
        assert sim.violations == []


TLS_CASES = [
    # server certificate kind, host the client uses, expected OpenSSL verify code (None: accepted)
    ("good", "localhost", None),
    ("good", "127.0.0.1", None),
    ("chain", "localhost", None),  # only the root is trusted; the server sends the intermediate
    ("wrong_host", "localhost", 62),  # X509_V_ERR_HOSTNAME_MISMATCH
    ("expired", "localhost", 10),  # X509_V_ERR_CERT_HAS_EXPIRED
    ("self_signed", "localhost", 18),  # X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
]


@pytest.mark.parametrize("kind, host, verify_code", TLS_CASES)
def test_tls_certificates_verify_as_intended(certs, kind, host, verify_code):
    cert, key = certs.server_pair(kind)
    client_ctx = ssl.create_default_context(cafile=str(certs.ca_cert))
    with SimulatedWorkstation(tls=server_ssl_context(cert, key), http_port=None, udp_port=None) as sim:
        if verify_code is None:
            with connect(sim, scheme="wss", host=host, ssl=client_ctx) as ws:
                reply = ask(ws, request("/connection/id"))
            assert reply["connection"]["using_tls"] is True
        else:
            with pytest.raises(ssl.SSLCertVerificationError) as info:
                connect(sim, scheme="wss", host=host, ssl=client_ctx)
            assert info.value.verify_code == verify_code


def test_tls_server_presents_the_certificate_whose_fingerprint_the_helper_gives(certs):
    client_ctx = ssl.create_default_context()
    client_ctx.check_hostname = False
    client_ctx.verify_mode = ssl.CERT_NONE
    tls = server_ssl_context(certs.self_signed_cert, certs.self_signed_key)
    with SimulatedWorkstation(tls=tls, http_port=None, udp_port=None) as sim:
        with connect(sim, scheme="wss", ssl=client_ctx) as ws:
            der = ws.socket.getpeercert(binary_form=True)
    digest = hashlib.sha256(der).hexdigest().upper()
    expected = ":".join(digest[i : i + 2] for i in range(0, 64, 2))
    assert sha256_fingerprint(certs.self_signed_cert) == expected


def test_chain_file_holds_leaf_then_intermediate(certs):
    pem = certs.chain_cert.read_bytes()
    assert pem.count(b"-----BEGIN CERTIFICATE-----") == 2
    assert sha256_fingerprint(certs.chain_cert) == sha256_fingerprint(certs.chain_leaf_cert)
