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
