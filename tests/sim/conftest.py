import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from sim import SimulatedWorkstation, make_test_certificates  # noqa: E402


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    return make_test_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def sim():
    with SimulatedWorkstation() as s:
        yield s
