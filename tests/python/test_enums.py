import enum

import pytest

ERROR_CODES = [
    ("NONE", 0x0),
    ("CONNECTION_NOT_ESTABLISHED", 0x1000), ("ALREADY_CONNECTED", 0x1001), ("CONNECTION_FAILED", 0x1002),
    ("CONNECTION_BROKEN", 0x1003), ("CONNECTION_WAS_CLOSED", 0x1004), ("FAILED_TO_WRITE_TO_SOCKET", 0x1005),
    ("FAILED_TO_READ_FROM_SOCKET", 0x1006), ("OPERATION_TIMED_OUT", 0x1007), ("CONNECTION_DNS_ERROR", 0x1008),
    ("CONNECTION_HTTP_ERROR", 0x1009), ("UNAUTHORIZED", 0x100A), ("FAILED_TO_ESTABLISH_WEBSOCKET_CONNECTION", 0x100B),
    ("PROTOCOL_VERSION_MISMATCH", 0x100C),
    ("JSON_MALFORMED", 0x2000), ("JSON_OBJECT_EXPECTED", 0x2001), ("ENDPOINT_NOT_FOUND", 0x2002),
    ("TYPE_NAME_UNKNOWN", 0x2003),
    ("PARAMETER_MISSING", 0x4000), ("PARAMETER_FORMAT_INVALID", 0x4001), ("PARAMETER_FORMAT_INVALID_HINT", 0x4002),
    ("PARAMETER_IS_NOT_A_NUMBER", 0x4003), ("PARAMETER_VALUE_TOO_HIGH", 0x4004), ("PARAMETER_VALUE_TOO_LOW", 0x4005),
    ("PARAMETER_RELATIVE_CONSTRAINT_VIOLATED", 0x4006), ("PARAMETER_CONSTRAINT_VIOLATED", 0x4007),
    ("RAMP_ODR_CONSTRAINT_VIOLATED", 0x4008), ("PARAMETER_COMBINATION_INVALID", 0x4009),
    ("PARAMETER_VALUES_TOO_CLOSE", 0x400A), ("PARAMETER_STRING_LENGTH_INVALID", 0x400B),
    ("PARAMETER_VECTOR_SIZE_INVALID", 0x400C), ("PARAMETER_SYMBOLIC_PATH_INVALID", 0x400D),
    ("PROPERTY_OBJECT_MISSING", 0x400E), ("INVALID_PARAMETER", 0x400F), ("ID_NOT_FOUND", 0x4010),
    ("SETTINGS_NOT_APPLIED", 0x8000), ("SETTING_OK_BUT_NOT_COMMITTED", 0x8001), ("TLS_NOT_SUPPORTED_BY_LIBRARY", 0x8002),
    ("TLS_SETUP_FAILED", 0x8003), ("TLS_HANDSHAKE_FAILED", 0x8004), ("TLS_CERTIFICATE_INVALID", 0x8005),
    ("TLS_PRIVATE_KEY_INVALID", 0x8006), ("TLS_KEY_CERTIFICATE_MISMATCH", 0x8007), ("TLS_CERTIFICATE_EXPIRED", 0x8008),
    ("STOP_CONDITION_MISCONFIGURED", 0x10000), ("STOP_CONDITION_TRIGGERED", 0x10001),
    ("STOPPED_MANUALLY_BEFORE_RUN", 0x10002), ("STOPPED_MANUALLY", 0x10003),
    ("RESOURCE_CREATION_FAILED", 0x20000), ("RESOURCE_TYPE_MISMATCH", 0x20001), ("RESOURCE_CONTENT_INVALID", 0x20002),
    ("RESOURCE_NOT_WRITABLE", 0x20003),
    ("QUEUE_BYPASS_NOT_ALLOWED", 0x40000), ("QUEUE_FULL", 0x40001), ("RESULT_DATA_DISCARDED", 0x40002),
    ("FILE_NOT_FOUND", 0x80000), ("FILE_COULD_NOT_BE_OPENED", 0x80001), ("FILE_COULD_NOT_BE_CLOSED", 0x80002),
    ("FILE_COULD_NOT_BE_READ", 0x80003), ("FILE_COULD_NOT_BE_WRITTEN", 0x80004), ("FILE_IS_EMPTY", 0x80005),
    ("FILE_VERSION_NOT_SUPPORTED", 0x80006),
    ("POT_STATUS_MISMATCH", 0x100000), ("PSEUDO_GAL_NEEDS_GAL", 0x100001), ("POTENTIOSTAT_COUPLING_MISMATCH", 0x100002),
    ("HARDWARE_CONFIGURATION_ISSUE", 0x100003), ("POTENTIOSTAT_SWITCH_ON_ISSUE", 0x100004),
    ("CALIBRATION_TYPE_UNKNOWN", 0x200000), ("CALIBRATION_GAIN_CALIB_ERROR", 0x200001),
    ("CALIBRATION_NO_SETTINGS", 0x200002), ("CALIBRATION_ERROR", 0x200003), ("PREMATURELY_STOPPED", 0x200004),
    ("OUT_OF_MEMORY", 0x400000), ("UNEXPECTED_EXCEPTION", 0x800000), ("UNKNOWN_ERR", 0xBADF00D),
]

CALIBRATION_TYPES = [
    ("DC", 2), ("MAIN_SHUNTS_DC", 3), ("EXTERNAL_POTENTIOSTAT_DC", 4), ("DUMP", 0), ("LOAD", 1), ("FILTER", 5),
    ("GAIN", 6), ("VEX_FILTER", 7), ("VEX_GAIN", 8), ("VEX4_FILTER", 9), ("VEX4_GAIN", 10), ("VEX4_DC_GAIN", 11),
    ("VOLTAGE_RANGE", 12), ("SHUNT_OPEN", 13), ("SHUNT_LOAD", 14), ("SHUNT_SHORT", 15), ("SHUNT_REFERENCE", 16),
    ("MAIN_VOLTAGE_RANGE", 17), ("MAIN_SHUNT_OPEN", 18), ("MAIN_SHUNT_LOAD", 19), ("MAIN_SHUNT_SHORT", 20),
    ("REFERENCE_ADC", 21),
]

EVENT_TYPE_DOC = (
    "\n    Enum which indicates the type of an event sent by the TQ8.\n\n"
    "    Returned by :meth:`quavel_link.QuavelLinkEventHandler.get_type`, which tells for which event a\n"
    "    handler created by one of the ``make_*_event_handler`` factories was registered.\n"
)

ENUMS = [
    ("SettingType", "Type enumeration for Setting values",
     [("UNINITIALIZED", 0), ("BOOL", 1), ("INT", 2), ("DOUBLE", 3), ("STRING", 4)]),
    ("JobStatusEnum", "Enum which indicates the status of the job.",
     [("UNKNOWN", 0), ("PENDING", 1), ("RUNNING", 2), ("FINISHED", 3), ("FAILED", 4), ("DELETED", 5)]),
    ("QuavelLinkConnectionStatusEnum", "Indicates the connection status.", [("DISCONNECTED", 0), ("CONNECTED", 1)]),
    ("JobStatusDetailEnum", "An enum that explains the status in more detail.",
     [("NOT_FINISHED", 0), ("RUN_TO_COMPLETION", 1), ("NOT_CONNECTED", 2), ("FAILED_TO_CREATE", 3),
      ("CANCELLED_BEFORE_RUN", 4), ("STOPPED_BY_USER", 5), ("FUNCTIONAL_LIMIT_OCCURRED", 6),
      ("SAFETY_LIMIT_OCCURRED", 7), ("CONNECTION_LOSS", 8), ("RUNTIME_ERROR", 9)]),
    ("QueueStopModeEnum", "Enum with which you can select what should happen when the criteria is met.",
     [("QUEUE_STOP_MODE_FLUSH", 0), ("QUEUE_STOP_MODE_CONTINUE", 1)]),
    ("PotentiostatCoupling", "Enum with which you can select the feedback mode.",
     [("POTENTIOSTATIC", 0), ("GALVANOSTATIC", 1), ("FRA_PROBE", 2)]),
    ("DriftCorrection", "Enum with which you can select how much of the drift correction an EIS measurement applies.",
     [("FULL", 0), ("DC_ONLY", 1), ("OFF", 2)]),
    ("CalibrationTypesEnum", "Enum which indicates the type of the calibration.", CALIBRATION_TYPES),
    ("CalibrationDataTypeEnum", "Enum which indicates the data type of the calibration data.",
     [("UNDEFINED", 0), ("FLOAT", 1), ("FLOAT_VECTOR", 2), ("SPECTRA", 3), ("STRING", 4)]),
    ("ResourceTypeEnum", "Enum which indicates the type of the resource.",
     [("UNDEFINED", 0), ("FIRMWARE_UPDATE", 1), ("WAVE", 2), ("CALIB_MESH", 3), ("QUAVEL_BINARY", 4),
      ("DEBUG_INFO", 5), ("JOB_RESULT", 6)]),
    ("ErrorCodeEnum", "Enum which indicates error codes for various operations.", ERROR_CODES),
    ("WorkstationModeEnum", None, [("NORMAL", 0), ("RECOVERY", 1), ("FAILSAFE", 2), ("EMULATION", 1000)]),
    ("LogSeverityEnum", "Enum indicating the severity of a log message.",
     [("DEBUG", 0), ("MESSAGE", 1), ("WARNING", 2), ("CRITICAL_ERROR", 3)]),
    ("EventTypeEnum", None,
     [("UNKNOWN", 0), ("JOB_STATUS_UPDATE", 1), ("MESSAGE_FROM_JOB", 2), ("MESSAGE_FROM_SERVER", 3), ("JOB_DONE", 4),
      ("LIVE_DATA_HEADER", 5), ("LIVE_DATA_HEADER_EIS", 6), ("LIVE_DATA_ROWS", 7), ("LIVE_DATA_ROW_EIS", 8),
      ("LIVE_DATA_WAVES", 9), ("LIVE_DATA_FINISHED", 10)]),
]


@pytest.mark.parametrize("name, doc, members", ENUMS, ids=[e[0] for e in ENUMS])
def test_enumeration_shape(ql, name, doc, members):
    cls = getattr(ql, name)
    assert issubclass(cls, enum.Enum)
    assert not issubclass(cls, enum.IntEnum)
    assert cls.__module__ == "_quavel_link"
    assert cls.__qualname__ == name
    if doc is not None:
        assert cls.__doc__ == f"\n    {doc}\n"
    assert [(m.name, m.value) for m in cls] == members
    for member_name, value in members:
        assert cls(value) is getattr(cls, member_name)


def test_error_code_table_has_75_rows(ql):
    assert len(ql.ErrorCodeEnum) == 75
    assert ql.ErrorCodeEnum(0xBADF00D) is ql.ErrorCodeEnum.UNKNOWN_ERR


def test_multi_paragraph_docstrings(ql):
    assert ql.EventTypeEnum.__doc__ == EVENT_TYPE_DOC
    assert ql.WorkstationModeEnum.__doc__ == (
        "\n    Enum indicating the operating mode of the TQ8\n\n"
        "    Indicates whether the device can be used normally or whether it is in recovery mode for resetting "
        "settings.\n"
    )


def test_members_are_not_ints(ql):
    assert ql.JobStatusEnum.RUNNING != 2
    assert ql.JobStatusEnum.RUNNING.value == 2
    assert ql.WorkstationModeEnum.EMULATION.value == 1000
    assert hash(ql.JobStatusEnum.RUNNING) == hash(ql.JobStatusEnum.RUNNING)
    with pytest.raises(ValueError):
        ql.ErrorCodeEnum(5)
    with pytest.raises(ValueError):
        ql.JobStatusEnum(6)


@pytest.mark.parametrize(
    "enum_name, member, doc",
    [
        ("SettingType", "UNINITIALIZED", "uninitialized setting"),
        ("SettingType", "BOOL", "boolean setting"),
        ("SettingType", "INT", "integer setting"),
        ("SettingType", "DOUBLE", "double precision floating point setting"),
        ("SettingType", "STRING", "string setting"),
        ("QueueStopModeEnum", "QUEUE_STOP_MODE_FLUSH", "flush all the following jobs"),
        ("QueueStopModeEnum", "QUEUE_STOP_MODE_CONTINUE", "continue with the following job"),
        ("PotentiostatCoupling", "POTENTIOSTATIC", "voltage feedback"),
        ("PotentiostatCoupling", "GALVANOSTATIC", "current feedback"),
        ("PotentiostatCoupling", "FRA_PROBE", "internal feedback, mode must be used in combination with an FRA probe"),
        ("DriftCorrection", "FULL", "both estimators: spectral matched filter at exactly one recorded period, "
                                    "regression over the period means above. The default."),
        ("DriftCorrection", "OFF", "no correction. The drift is still estimated and reported per path, nothing is "
                                   "subtracted from the measured lines."),
        ("CalibrationTypesEnum", "DC", "perform full DC calibration"),
    ],
)
def test_member_docstrings(ql, enum_name, member, doc):
    assert getattr(getattr(ql, enum_name), member).__doc__ == doc


def test_members_without_docstring_of_their_own(ql):
    running = ql.JobStatusEnum.RUNNING
    assert running.__doc__ in (None, ql.JobStatusEnum.__doc__)
    assert ql.CalibrationTypesEnum.DUMP.__doc__ in (None, ql.CalibrationTypesEnum.__doc__)


TRACK_NAMES = [
    ("TIME", "time"), ("VOLTAGE", "voltage"), ("CURRENT", "current"), ("FREQUENCY", "frequency"),
    ("PERIODS", "periods"), ("IMPEDANCE_ABSOLUTE", "|impedance|"), ("PHASE", "phase"),
    ("IMPEDANCE_ERROR", "impedance error"), ("PHASE_ERROR", "phase error"), ("IMPEDANCE_DRIFT", "impedance drift"),
    ("PHASE_DRIFT", "phase drift"), ("DC", "dc"), ("AMPLITUDE", "amplitude"), ("GAIN", "gain"), ("FILTER", "filter"),
    ("THD", "thd"), ("DRIFT", "drift"), ("SHUNT", "shunt"), ("BANDWITH", "bandwith"), ("WAVE_ID", "wave_id"),
    ("WAVE_SIZE", "wave_size"),
]

UNIT_NAMES = [
    ("TIME", "s"), ("VOLTAGE", "V"), ("CURRENT", "A"), ("FREQUENCY", "Hz"), ("PERIODS", ""),
    ("IMPEDANCE_ABSOLUTE", "\u2126"), ("PHASE_RAD", "rad"), ("IMPEDANCE_ERROR", ""), ("PHASE_ERROR", ""),
    ("IMPEDANCE_DRIFT", ""), ("PHASE_DRIFT", ""), ("GAIN", ""), ("FILTER", ""), ("FILTER_HZ", "Hz"), ("THD", "%"),
    ("DRIFT", "1/period"), ("SHUNT", ""), ("BANDWITH", ""), ("WAVE_ID", ""), ("WAVE_SIZE", ""),
]

FLAGS = [
    ("NONE", 0), ("USE_SSL", 1), ("SKIP_SSL_CERT_VALIDATION", 2), ("SKIP_SSL_HOSTNAME_MATCHING", 4),
    ("SSL_DO_NOT_USE_SYSTEM_CAS", 8), ("IGNORE_PROTOCOL_MISMATCH", 16), ("SSL_VERIFY_CUSTOM_HOSTNAME", 32),
]


def constants_in_order(cls):
    return [name for name in vars(cls) if not name.startswith("_")]


@pytest.mark.parametrize(
    "cls_name, doc, table",
    [
        ("TrackNames", "Constants for track names used in datasets.", TRACK_NAMES),
        ("UnitNames", "Constants for unit names used in datasets.", UNIT_NAMES),
        ("QuavelLinkConnectionFlags", "Flags for the QuavelLink connection.", FLAGS),
    ],
)
def test_constant_classes(ql, cls_name, doc, table):
    cls = getattr(ql, cls_name)
    assert cls.__doc__ == f"\n    {doc}\n"
    assert constants_in_order(cls) == [name for name, _ in table]
    for name, value in table:
        got = getattr(cls, name)
        assert got == value and type(got) is type(value)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(AttributeError):
        setattr(cls, table[0][0], table[0][1])
    assert getattr(cls, table[0][0]) == table[0][1]


def test_constant_class_details(ql):
    assert len(ql.UnitNames.IMPEDANCE_ABSOLUTE) == 1
    assert ql.UnitNames.IMPEDANCE_ABSOLUTE.encode() == b"\xe2\x84\xa6"
    assert ql.QuavelLinkConnectionFlags.USE_SSL | ql.QuavelLinkConnectionFlags.SKIP_SSL_CERT_VALIDATION == 3
    for missing in ("PHASE", "DC", "AMPLITUDE"):
        assert not hasattr(ql.UnitNames, missing)
    for missing in ("PHASE_RAD", "FILTER_HZ"):
        assert not hasattr(ql.TrackNames, missing)

    def flag_doc(name):
        # A static property keeps its docstring on its getter.
        return vars(ql.QuavelLinkConnectionFlags)[name].fget.__doc__

    custom = flag_doc("SSL_VERIFY_CUSTOM_HOSTNAME")
    assert "\n    Validate the server certificate against :attr:`quavel_link.TlsConfiguration.certificate_hostname`\n" in custom
    assert "    only serves as the SNI name.\n" in custom
    assert "\n    Do not trust CAs supplyed by the OS\n" in flag_doc("SSL_DO_NOT_USE_SYSTEM_CAS")
    assert "Skip" not in flag_doc("USE_SSL")


def test_registration_order(ql):
    names = [n for n in vars(ql) if n[0].isupper()]
    order = [e[0] for e in ENUMS]
    order[11:11] = ["TrackNames", "UnitNames", "QuavelLinkConnectionFlags"]
    assert [n for n in names if n in order] == order
