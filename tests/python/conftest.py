import importlib.util

import pytest


@pytest.fixture(scope="session")
def ql():
    import _quavel_link

    return _quavel_link


@pytest.fixture(scope="session")
def testing():
    """The test-only companion module, built beside _quavel_link by the test build."""
    if importlib.util.find_spec("_quavel_link_testing") is None:
        pytest.skip("the test build's _quavel_link_testing module is not on the path")
    import _quavel_link_testing

    return _quavel_link_testing


# ---------------------------------------------------------------- the simulated workstation

import contextlib
import faulthandler
import sys
from pathlib import Path

_ROOT = Path(__file__).resolve().parents[2]
if str(_ROOT) not in sys.path:
    sys.path.insert(0, str(_ROOT))


@pytest.fixture
def workstation():
    """A simulated workstation on loopback ports chosen by the OS, one per test."""
    from sim import SimulatedWorkstation

    with SimulatedWorkstation() as ws:
        yield ws


@pytest.fixture
def link(ql, workstation):
    """A QuavelLink connected to the test's workstation; disconnected afterwards."""
    lnk = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    # The default second is short for a simulator that shares the interpreter lock with the
    # test on a loaded machine; no test here depends on it.
    lnk.set_request_timeout(20.0)
    error = lnk.connect()
    assert not error, str(error)
    # The simulator registers the connection a moment after the handshake the link has already
    # seen; until then a push reaches nobody.
    workstation.wait_for_connections(1, timeout=30)
    yield lnk
    lnk.disconnect()


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    from sim import make_test_certificates

    return make_test_certificates(tmp_path_factory.mktemp("link-certs"))


def _uncaptured_stderr(config):
    """The stderr that pytest's output capture leaves alone, where the plugin has one."""
    try:
        from _pytest.faulthandler import fault_handler_stderr_fd_key

        return config.stash[fault_handler_stderr_fd_key]
    except (ImportError, KeyError):
        return sys.__stderr__


@pytest.fixture
def watchdog(request):
    """Ends the whole run with every thread's traceback when the test hangs for a minute: a
    deadlock between the interpreter lock and the link must fail CI, not stall it."""
    output = _uncaptured_stderr(request.config)

    @contextlib.contextmanager
    def arm(seconds=60):
        faulthandler.dump_traceback_later(seconds, exit=True, file=output)
        try:
            yield
        finally:
            faulthandler.cancel_dump_traceback_later()

    return arm


@pytest.fixture
def make_job(ql, testing):
    """A C++ DC job handed out as AbstractMeasurementJob, once the job base class is bound."""
    if not hasattr(ql, "AbstractMeasurementJob"):
        pytest.skip("AbstractMeasurementJob is not bound yet")
    return testing.make_test_job
