"""Wire vocabulary of the TQ8 workstation protocol, as the simulated device speaks it."""

from __future__ import annotations

import re
from typing import Any

PROTOCOL_VERSION = 12
DEFAULT_TARGET = "/default"
DISCOVERY_PORT = 1995
DISCOVERY_REQUEST = b"\xca\xff\xee"

# Handshake header through which the client announces the protocol version it speaks.
PROTOCOL_VERSION_HEADER = "Q-Supported-Protocol-Version"

# Request identifiers are canonical, lower-case version-4 UUID texts.
REQUEST_ID_PATTERN = re.compile(
    r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"
)

# name -> number, in the order of the device's error table.
ERROR_CODES: dict[str, int] = {
    "NONE": 0x0,
    "CONNECTION_NOT_ESTABLISHED": 0x1000,
    "ALREADY_CONNECTED": 0x1001,
    "CONNECTION_FAILED": 0x1002,
    "CONNECTION_BROKEN": 0x1003,
    "CONNECTION_WAS_CLOSED": 0x1004,
    "FAILED_TO_WRITE_TO_SOCKET": 0x1005,
    "FAILED_TO_READ_FROM_SOCKET": 0x1006,
    "OPERATION_TIMED_OUT": 0x1007,
    "CONNECTION_DNS_ERROR": 0x1008,
    "CONNECTION_HTTP_ERROR": 0x1009,
    "UNAUTHORIZED": 0x100A,
    "FAILED_TO_ESTABLISH_WEBSOCKET_CONNECTION": 0x100B,
    "PROTOCOL_VERSION_MISMATCH": 0x100C,
    "JSON_MALFORMED": 0x2000,
    "JSON_OBJECT_EXPECTED": 0x2001,
    "ENDPOINT_NOT_FOUND": 0x2002,
    "TYPE_NAME_UNKNOWN": 0x2003,
    "PARAMETER_MISSING": 0x4000,
    "PARAMETER_FORMAT_INVALID": 0x4001,
    "PARAMETER_FORMAT_INVALID_HINT": 0x4002,
    "PARAMETER_IS_NOT_A_NUMBER": 0x4003,
    "PARAMETER_VALUE_TOO_HIGH": 0x4004,
    "PARAMETER_VALUE_TOO_LOW": 0x4005,
    "PARAMETER_RELATIVE_CONSTRAINT_VIOLATED": 0x4006,
    "PARAMETER_CONSTRAINT_VIOLATED": 0x4007,
    "RAMP_ODR_CONSTRAINT_VIOLATED": 0x4008,
    "PARAMETER_COMBINATION_INVALID": 0x4009,
    "PARAMETER_VALUES_TOO_CLOSE": 0x400A,
    "PARAMETER_STRING_LENGTH_INVALID": 0x400B,
    "PARAMETER_VECTOR_SIZE_INVALID": 0x400C,
    "PARAMETER_SYMBOLIC_PATH_INVALID": 0x400D,
    "PROPERTY_OBJECT_MISSING": 0x400E,
    "INVALID_PARAMETER": 0x400F,
    "ID_NOT_FOUND": 0x4010,
    "SETTINGS_NOT_APPLIED": 0x8000,
    "SETTING_OK_BUT_NOT_COMMITTED": 0x8001,
    "TLS_NOT_SUPPORTED_BY_LIBRARY": 0x8002,
    "TLS_SETUP_FAILED": 0x8003,
    "TLS_HANDSHAKE_FAILED": 0x8004,
    "TLS_CERTIFICATE_INVALID": 0x8005,
    "TLS_PRIVATE_KEY_INVALID": 0x8006,
    "TLS_KEY_CERTIFICATE_MISMATCH": 0x8007,
    "TLS_CERTIFICATE_EXPIRED": 0x8008,
    "STOP_CONDITION_MISCONFIGURED": 0x10000,
    "STOP_CONDITION_TRIGGERED": 0x10001,
    "STOPPED_MANUALLY_BEFORE_RUN": 0x10002,
    "STOPPED_MANUALLY": 0x10003,
    "RESOURCE_CREATION_FAILED": 0x20000,
    "RESOURCE_TYPE_MISMATCH": 0x20001,
    "RESOURCE_CONTENT_INVALID": 0x20002,
    "RESOURCE_NOT_WRITABLE": 0x20003,
    "QUEUE_BYPASS_NOT_ALLOWED": 0x40000,
    "QUEUE_FULL": 0x40001,
    "RESULT_DATA_DISCARDED": 0x40002,
    "FILE_NOT_FOUND": 0x80000,
    "FILE_COULD_NOT_BE_OPENED": 0x80001,
    "FILE_COULD_NOT_BE_CLOSED": 0x80002,
    "FILE_COULD_NOT_BE_READ": 0x80003,
    "FILE_COULD_NOT_BE_WRITTEN": 0x80004,
    "FILE_IS_EMPTY": 0x80005,
    "FILE_VERSION_NOT_SUPPORTED": 0x80006,
    "POT_STATUS_MISMATCH": 0x100000,
    "PSEUDO_GAL_NEEDS_GAL": 0x100001,
    "POTENTIOSTAT_COUPLING_MISMATCH": 0x100002,
    "HARDWARE_CONFIGURATION_ISSUE": 0x100003,
    "POTENTIOSTAT_SWITCH_ON_ISSUE": 0x100004,
    "CALIBRATION_TYPE_UNKNOWN": 0x200000,
    "CALIBRATION_GAIN_CALIB_ERROR": 0x200001,
    "CALIBRATION_NO_SETTINGS": 0x200002,
    "CALIBRATION_ERROR": 0x200003,
    "PREMATURELY_STOPPED": 0x200004,
    "OUT_OF_MEMORY": 0x400000,
    "UNEXPECTED_EXCEPTION": 0x800000,
    "UNKNOWN_ERR": 0xBADF00D,
}

JOB_STATUSES = ("UNKNOWN", "PENDING", "RUNNING", "FINISHED", "FAILED", "DELETED")
JOB_STATUS_DETAILS = (
    "NOT_FINISHED",
    "RUN_TO_COMPLETION",
    "NOT_CONNECTED",
    "FAILED_TO_CREATE",
    "CANCELLED_BEFORE_RUN",
    "STOPPED_BY_USER",
    "FUNCTIONAL_LIMIT_OCCURRED",
    "SAFETY_LIMIT_OCCURRED",
    "CONNECTION_LOSS",
    "RUNTIME_ERROR",
)
# Jobs in these states no longer run; "exclude_finished" leaves them out of "/job/list".
ENDED_JOB_STATUSES = frozenset({"FINISHED", "FAILED", "DELETED"})

EVENT_TYPES = (
    "UNKNOWN",
    "JOB_STATUS_UPDATE",
    "MESSAGE_FROM_JOB",
    "MESSAGE_FROM_SERVER",
    "JOB_DONE",
    "LIVE_DATA_HEADER",
    "LIVE_DATA_HEADER_EIS",
    "LIVE_DATA_ROWS",
    "LIVE_DATA_ROW_EIS",
    "LIVE_DATA_WAVES",
    "LIVE_DATA_FINISHED",
)

RESOURCE_TYPES = (
    "UNDEFINED",
    "FIRMWARE_UPDATE",
    "WAVE",
    "CALIB_MESH",
    "QUAVEL_BINARY",
    "DEBUG_INFO",
    "JOB_RESULT",
)


def error(code: str, message: str, *parameters: Any) -> dict:
    """An error object in its wire form; unknown names are a bug in the caller."""
    return {
        "number": ERROR_CODES[code],
        "code": code,
        "message": message,
        "message_parameters": list(parameters),
    }


def failed(code: str, message: str, *parameters: Any) -> dict:
    """A failed reply body; the transport adds "type" and "request_id"."""
    return {"status": "FAILED", "error": error(code, message, *parameters)}


def success(**members: Any) -> dict:
    return {"status": "SUCCESS", **members}


def event(event_type: str, **members: Any) -> dict:
    """An unsolicited "EVENT" message carrying one event of the given type name."""
    return {"type": "EVENT", "event": {"type": event_type, **members}}


def job_done(request_id: str, job_info: dict, **members: Any) -> dict:
    """The "JOB_DONE" message that ends the job started by request_id."""
    return {"type": "JOB_DONE", "request_id": request_id, "job_info": job_info, **members}

