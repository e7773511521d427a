"""TLS connections through TlsConfiguration, and the last verification result."""

import select
import socket
import threading
import time

import pytest


@pytest.fixture
def tls_workstation(certificates):
    from sim import SimulatedWorkstation, server_ssl_context

    def start(kind):
        cert, key = certificates.server_pair(kind)
        return SimulatedWorkstation(tls=server_ssl_context(cert, key))

    return start


def tls_link(ql, port, certificates, **configuration):
    F = ql.QuavelLinkConnectionFlags
    link = ql.QuavelLink("127.0.0.1", str(port), F.USE_SSL | F.SSL_DO_NOT_USE_SYSTEM_CAS)
    link.set_request_timeout(20.0)  # as for the plain link fixture
    link.ssl_set_tls_configuration(
        ql.TlsConfiguration(trusted_ca_files=[str(certificates.ca_cert)], **configuration)
    )
    return link


def test_default_verification_result_before_connect(ql):
    link = ql.QuavelLink("127.0.0.1")
    first = link.ssl_get_last_verification_result()
    assert isinstance(first, ql.TlsVerificationResult)
    assert first.trusted_by_system is True and first.error_depth == 0 and first.chain == []
    assert link.ssl_get_last_verification_result() is not first


def test_good_certificate(ql, tls_workstation, certificates):
    with tls_workstation("good") as ws:
        link = tls_link(ql, ws.ws_port, certificates)
        error = link.connect()
        assert not error, str(error)
        assert link.get_own_connection_info().using_tls is True
        result = link.ssl_get_last_verification_result()
        assert result.openssl_error_code == 0
        assert result.chain and result.chain[0].common_name
        link.disconnect()


@pytest.mark.parametrize("kind", ["wrong_host", "expired"])
def test_refused_certificate(ql, tls_workstation, certificates, kind):
    with tls_workstation(kind) as ws:
        link = tls_link(ql, ws.ws_port, certificates)
        error = link.connect()
        assert isinstance(error, ql.ErrorObject) and error
        assert not link.is_connected()
        result = link.ssl_get_last_verification_result()
        assert result.error_message
        assert result.chain
        if kind == "expired":
            assert result.chain[0].is_expired
        else:
            assert (result.error_depth, result.openssl_error_code) == (0, 50)
            assert result.error_message == "Hostname mismatch (Certificate does not match '127.0.0.1')"


def test_wrong_host_accepted_under_its_certificate_name(ql, tls_workstation, certificates):
    with tls_workstation("wrong_host") as ws:
        link = tls_link(ql, ws.ws_port, certificates, certificate_hostname="wrong.example")
        link.set_flag(ql.QuavelLinkConnectionFlags.SSL_VERIFY_CUSTOM_HOSTNAME)
        assert not link.connect()
        link.disconnect()


def test_plain_link_to_tls_workstation_fails(ql, tls_workstation, certificates):
    with tls_workstation("good") as ws:
        link = ql.QuavelLink("127.0.0.1", str(ws.ws_port))
        assert link.connect()


class HoldingProxy:
    """Forwards one connection to a loopback port and holds back what comes from there until
    `hold` seconds after the connection was accepted: a slow device, or a long round trip."""

    def __init__(self, upstream_port, hold):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(upstream_port, hold), daemon=True)
        self._thread.start()

    def _run(self, upstream_port, hold):
        deadline = time.monotonic() + 30
        client = None
        while client is None and not self._stop.is_set() and time.monotonic() < deadline:
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                pass
        if client is None:
            return
        released = time.monotonic() + hold
        with client, socket.create_connection(("127.0.0.1", upstream_port)) as upstream:
            while not self._stop.is_set() and time.monotonic() < deadline:
                watched = [client] + ([upstream] if time.monotonic() >= released else [])
                for source in select.select(watched, [], [], 0.05)[0]:
                    data = source.recv(16384)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._listener.close()


def test_slow_tls_handshake_still_connects(ql, tls_workstation, certificates):
    # The workstation's side of the handshake arrives after three seconds, twice the connect time-out.
    with tls_workstation("good") as ws, HoldingProxy(ws.ws_port, 3.0) as proxy:
        link = tls_link(ql, proxy.port, certificates)
        begin = time.monotonic()
        error = link.connect()
        assert not error, str(error)
        assert time.monotonic() - begin >= 3.0
        assert link.is_connected()
        assert link.ssl_get_last_verification_result().openssl_error_code == 0
        link.disconnect()
