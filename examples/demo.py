"""A first look at the quavel_link package: its documentation, its vocabulary and its errors."""

import os
import sys

import quavel_link as ql

print(f"quavel_link {ql.__version__} from {ql.__file__}")
print(ql.__doc__)
print()
print("submodules:", ", ".join(m for m in ("xml", "control", "meas", "calibration") if hasattr(ql, m)))
print("job states:", ", ".join(s.name for s in ql.JobStatusEnum))
print("event types:", ", ".join(e.name for e in ql.EventTypeEnum))
print(f"track '{ql.TrackNames.IMPEDANCE_ABSOLUTE}' is measured in '{ql.UnitNames.IMPEDANCE_ABSOLUTE}'")
print("TLS without host-name check:",
      ql.QuavelLinkConnectionFlags.USE_SSL | ql.QuavelLinkConnectionFlags.SKIP_SSL_HOSTNAME_MATCHING)
print()

# Errors are values: an ErrorObject is true when something failed.
build = os.environ.get("QUAVEL_BUILD_DIR")
if build:
    sys.path.append(os.path.join(build, "python"))
try:
    import _quavel_link_testing as testing
except ImportError:
    print("(build the tests to see an error object example)")
else:
    error = testing.make_error(ql.ErrorCodeEnum.FILE_COULD_NOT_BE_READ.value,
                               "file '{0}' could not be read: {1}", ["results.xml", "permission denied"])
    print("error:", error.get_error_code_enum().name)
    print("  format:    ", error.get_message_format_string())
    print("  parameters:", error.get_message_parameters())
    print("  formatted: ", error)
    print("  failed?    ", bool(error))
