"""Python interface to the TQ8 workstation: everything of the ``_quavel_link`` extension."""

from _quavel_link import *  # noqa: F401,F403
from _quavel_link import __doc__  # noqa: F401

from ._version import __version__  # noqa: F401
