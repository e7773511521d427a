import datetime
import gc
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2]))  # the simulator's certificate helpers


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    module = pytest.importorskip("sim.certs")
    return module, module.make_test_certificates(tmp_path_factory.mktemp("certs"))


def test_configuration_defaults(ql):
    config = ql.TlsConfiguration()
    assert config.trusted_ca_files == []
    assert config.trusted_ca_certificates == []
    assert config.trusted_cert_fingerprints == []
    assert config.certificate_hostname == ""


def test_configuration_arguments(ql):
    config = ql.TlsConfiguration(certificate_hostname="device.local")
    assert (config.trusted_ca_files, config.certificate_hostname) == ([], "device.local")
    config = ql.TlsConfiguration(["a.pem"], ("PEM",), ["AB:CD"], "h")
    assert config.trusted_ca_files == ["a.pem"]
    assert config.trusted_ca_certificates == ["PEM"]
    assert config.trusted_cert_fingerprints == ["AB:CD"]
    assert config.certificate_hostname == "h"
    assert ql.TlsConfiguration(trusted_ca_files=[b"raw.pem"]).trusted_ca_files == ["raw.pem"]


def test_configuration_lists_are_copies(ql):
    config = ql.TlsConfiguration(trusted_ca_files=["a.pem"])
    config.trusted_ca_files.append("b.pem")
    assert config.trusted_ca_files == ["a.pem"]
    config.trusted_ca_files = ("c.pem", "d.pem")
    assert config.trusted_ca_files == ["c.pem", "d.pem"]


@pytest.mark.parametrize(
    "kwargs",
    [{"trusted_ca_files": "a.pem"}, {"trusted_ca_certificates": [1]}, {"certificate_hostname": ["h"]}],
)
def test_configuration_refuses_wrong_kinds(ql, kwargs):
    with pytest.raises(TypeError):
        ql.TlsConfiguration(**kwargs)
    config = ql.TlsConfiguration(trusted_ca_files=["keep.pem"])
    name, value = next(iter(kwargs.items()))
    with pytest.raises(TypeError):
        setattr(config, name, value)
    assert config.trusted_ca_files == ["keep.pem"]


def test_configuration_docstring(ql):
    doc = ql.TlsConfiguration.__init__.__doc__
    assert "\n    Bundles all TLS trust and validation parameters for a connection.\n\n" in doc
    assert 'colons, e.g. "AB:CD:EF.."). A leaf certificate' in doc
    assert "trusted_ca_files: collections.abc.Sequence[str] = []" in doc
    assert "certificate_hostname: str = ''" in doc


def test_default_verification_result(ql, testing):
    result = testing.default_tls_result()
    assert result.trusted_by_system is True
    assert (result.error_depth, result.openssl_error_code, result.error_message) == (0, 0, "")
    assert result.chain == []
    with pytest.raises(TypeError):
        ql.TlsVerificationResult()
    with pytest.raises(TypeError):
        ql.TlsCertificateInfo()
    with pytest.raises(AttributeError):
        result.error_depth = 3


def test_verification_result_with_a_chain(ql, testing, certs):
    module, certs = certs
    pem = certs.chain_cert.read_text()
    result = testing.tls_result_from_pem(pem, "certificate has expired")
    assert (result.trusted_by_system, result.error_depth, result.openssl_error_code) == (False, 1, 10)
    assert result.error_message == "certificate has expired"
    first, second = result.chain, result.chain
    assert first is not second
    assert len(first) == 2
    assert [c.subject_dn for c in first] == [c.subject_dn for c in second]
    leaf, intermediate = first
    assert leaf.issuer_dn == intermediate.subject_dn
    assert "localhost" in leaf.sans and isinstance(leaf.sans, list)
    leaf.sans.append("x")
    assert "x" not in leaf.sans
    assert leaf.pem_string.startswith("-----BEGIN CERTIFICATE-----")
    assert leaf.sha256_fingerprint == module.sha256_fingerprint(certs.chain_leaf_cert)
    assert isinstance(leaf.public_key_bits, int) and leaf.public_key_bits > 0
    assert isinstance(leaf.valid_from, datetime.datetime) and leaf.valid_from.tzinfo is None
    assert leaf.valid_from < leaf.valid_until
    assert leaf.is_expired is False
    with pytest.raises(AttributeError):
        leaf.common_name = "x"
    # The serial number stays on the C++ side.
    assert not hasattr(leaf, "serial_number")
    assert "serial_number" not in dir(ql.TlsCertificateInfo)


def test_chain_items_keep_the_result_alive(testing, certs):
    leaf = testing.tls_result_from_pem(certs[1].chain_cert.read_text(), "").chain[0]
    gc.collect()
    assert leaf.pem_string.startswith("-----BEGIN CERTIFICATE-----")


def test_expired_certificate(testing, certs):
    leaf = testing.tls_result_from_pem(certs[1].expired_cert.read_text(), "").chain[0]
    assert leaf.is_expired is True
    assert leaf.valid_until < datetime.datetime.now()


def test_validity_reads_as_naive_local_time(testing):
    instant = datetime.datetime(2026, 3, 4, 12, 0, 0, 500000, tzinfo=datetime.timezone.utc)
    micros = (instant - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // datetime.timedelta(microseconds=1)
    info = testing.certificate_with_validity(micros, -1)
    expected = instant.astimezone().replace(tzinfo=None)
    assert info.valid_from == expected
    assert info.valid_from.microsecond == 500000 and info.valid_from.tzinfo is None
    # Before the epoch the sub-second part is still 0..999999.
    before = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) - datetime.timedelta(microseconds=1)
    assert info.valid_until == before.astimezone().replace(tzinfo=None)
