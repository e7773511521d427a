"""Python interface to the TQ8 workstation: everything of the ``_quavel_link`` extension."""

import sys as _sys

import _quavel_link as _extension
from _quavel_link import *  # noqa: F401,F403
from _quavel_link import __doc__  # noqa: F401

from ._version import __version__  # noqa: F401

# The extension's public names, which `import *` takes anyway; listed because help() and pydoc
# leave out classes defined in another module (here the extension) unless __all__ names them.
__all__ = sorted(name for name in vars(_extension) if not name.startswith("_"))


def _register_submodules(module, name):
    # The extension's submodules (meas, meas.stop, control, ...) are importable under this
    # package's name too, e.g. `from quavel_link.meas import CvJob`.
    prefix = module.__name__ + "."
    for attribute, value in vars(module).items():
        if isinstance(value, type(_sys)) and value.__name__ == prefix + attribute:
            full_name = f"{name}.{attribute}"
            _sys.modules[full_name] = value
            _register_submodules(value, full_name)


_register_submodules(_extension, __name__)
del _register_submodules
