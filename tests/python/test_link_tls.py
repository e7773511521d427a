"""TLS connections through TlsConfiguration, and the last verification result."""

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
