"""Simulated TQ8 workstation for the test suites (see `sim.workstation` and `python -m sim`)."""

from .certs import TestCertificates, make_test_certificates, server_ssl_context, sha256_fingerprint
from .workstation import HttpReply, HttpRequest, SimulatedWorkstation, Violation

__all__ = [
    "HttpReply",
    "HttpRequest",
    "SimulatedWorkstation",
    "TestCertificates",
    "Violation",
    "make_test_certificates",
    "server_ssl_context",
    "sha256_fingerprint",
]
