import gc

import pytest

FULL_JOB = """{
  "job_id": "4f1c", "status": "FINISHED", "status_detail": "RUN_TO_COMPLETION",
  "created": "2026-01-02T03:04:05Z", "started": "2026-01-02T03:04:06Z",
  "job_meta": {"b": "2", "a": "1"},
  "error": {"number": 8192, "code": "JSON_MALFORMED", "message": "json malformed: {0}",
            "message_parameters": ["x"]},
  "options": {"bypass_queue": true}
}"""


def test_default_job_info(testing, ql):
    info = testing.job_info_from_json("42")  # no object: the record a job holds before its first run
    assert info.get_status() is ql.JobStatusEnum.UNKNOWN
    assert info.get_status_string() == "UNKNOWN"
    assert info.get_status_detail() is ql.JobStatusDetailEnum.FAILED_TO_CREATE
    assert info.get_status_detail_string() == "FAILED_TO_CREATE"
    assert info.get_job_id() == ""
    assert (info.get_creation_date(), info.get_start_date(), info.get_end_date()) == ("", "", "")
    assert info.get_user_metadata() == {}
    assert info.get_error().get_error_code_enum() is ql.ErrorCodeEnum.NONE
    assert info.get_error_message() == "no error occoured"
    options = info.get_job_options()
    assert options.bypass_queue is False and options.discard_result_data is False


def test_job_info_fields(testing, ql):
    info = testing.job_info_from_json(FULL_JOB)
    assert info.get_job_id() == "4f1c"
    assert info.get_status() is ql.JobStatusEnum.FINISHED
    assert info.get_status_string() == "FINISHED"
    assert info.get_status_detail() is ql.JobStatusDetailEnum.RUN_TO_COMPLETION
    assert info.get_status_detail_string() == "RUN_TO_COMPLETION"
    assert info.get_creation_date() == "2026-01-02T03:04:05Z"
    assert info.get_start_date() == "2026-01-02T03:04:06Z"
    assert info.get_end_date() == ""  # not sent
    assert info.get_error().get_error_code_enum() is ql.ErrorCodeEnum.JSON_MALFORMED
    assert info.get_error_message() == "json malformed: x"
    assert info.get_job_options().bypass_queue is True


def test_user_metadata_is_a_new_sorted_dict(testing):
    info = testing.job_info_from_json(FULL_JOB)
    meta = info.get_user_metadata()
    assert list(meta) == ["a", "b"]
    meta["c"] = "3"
    assert info.get_user_metadata() == {"a": "1", "b": "2"}


def test_views_write_through_and_keep_the_job_info_alive(testing):
    info = testing.job_info_from_json("42")
    info.get_job_options().bypass_queue = True
    assert info.get_job_options().bypass_queue is True
    error = testing.job_info_from_json(FULL_JOB).get_error()
    options = testing.job_info_from_json(FULL_JOB).get_job_options()
    gc.collect()
    assert error.get_message_formatted() == "json malformed: x"
    assert options.bypass_queue is True


def test_job_info_has_no_constructor(ql):
    with pytest.raises(TypeError):
        ql.JobInfo()


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {}, (False, False)),
        ((True,), {}, (True, False)),
        ((), {"discard_result_data": True}, (False, True)),
        ((1, None), {}, (True, False)),
        ((), {"bypass_queue": True, "discard_result_data": True}, (True, True)),
    ],
)
def test_job_options_construction(ql, args, kwargs, expected):
    options = ql.JobOptions(*args, **kwargs)
    assert (options.bypass_queue, options.discard_result_data) == expected


def test_job_options_properties(ql):
    options = ql.JobOptions()
    options.discard_result_data = 1
    assert options.discard_result_data is True
    options.discard_result_data = None
    assert options.discard_result_data is False
    with pytest.raises(TypeError):
        options.bypass_queue = "yes"
    with pytest.raises(TypeError):
        ql.JobOptions("yes")
    assert ql.JobOptions.bypass_queue.__doc__ == "the job is not appended to the job queue but executed right away"
    assert ql.JobOptions.discard_result_data.__doc__ == "the TQ8 does not store the result data of the job"
    assert "Create a set of job options." in ql.JobOptions.__init__.__doc__


def test_switch_on_info(ql, testing):
    with pytest.raises(TypeError):
        ql.SwitchOnInfo()
    info = testing.switch_on_info_from_json('{"applied_bias": 1, "voltage": 0.25, "current": -1e-3}')
    assert (info.applied_bias, info.voltage, info.current) == (1.0, 0.25, -1e-3)
    assert isinstance(info.applied_bias, float)
    info.voltage = 2
    assert info.voltage == 2.0
    assert ql.SwitchOnInfo.applied_bias.__doc__ == "bias that was actually applied"
    assert ql.SwitchOnInfo.voltage.__doc__ == "output voltage of the potentiostat"
    assert ql.SwitchOnInfo.current.__doc__ == "output current of the potentiostat"


def test_workstation_info(ql, testing):
    info = testing.workstation_info_from_json(
        '{"protocol_version": 9223372036854775807, "serial_number": "S1", "model_name": "TQ8",'
        ' "firmware_version": "1.2", "firmware_build_id": "b7", "cpu_card_uuid": "u",'
        ' "system_mac": "00:11", "system_name": "bench", "mode": "RECOVERY"}'
    )
    assert info.protocol_version == 2**63 - 1
    assert testing.workstation_info_with_version(2**64 - 1).protocol_version == 2**64 - 1
    assert (info.serial_number, info.model_name, info.firmware_version) == ("S1", "TQ8", "1.2")
    assert (info.firmware_build_id, info.cpu_card_uuid, info.system_mac, info.system_name) == ("b7", "u", "00:11", "bench")
    assert info.mode is ql.WorkstationModeEnum.RECOVERY
    with pytest.raises(AttributeError):
        info.serial_number = "x"
    with pytest.raises(TypeError):
        ql.WorkstationInfo()


def test_workstation_status_and_connection(ql, testing):
    status = testing.workstation_status_from_json(
        '{"busy": true, "uptime": -5, "last_dc_calibration": "2026-01-01 10:00"}'
    )
    assert (status.uptime, status.busy, status.last_dc_calibration) == (-5, True, "2026-01-01 10:00")
    connection = testing.connection_info_from_json(
        '{"connection_id": "c1", "connected_since": "2026-01-01T00:00:00Z", "remote_addr": "10.0.0.2",'
        ' "remote_port": 51234, "target": "/default", "user_agent": "quavel_link_lib", "using_tls": true}'
    )
    assert connection.connected_since == "2026-01-01T00:00:00Z"
    assert (connection.connection_id, connection.remote_addr, connection.remote_port) == ("c1", "10.0.0.2", 51234)
    assert (connection.target, connection.user_agent, connection.using_tls) == ("/default", "quavel_link_lib", True)
    for cls, name in ((ql.WorkstationStatus, "busy"), (ql.WebsocketConnectionInfo, "remote_port")):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        status.busy = False
    with pytest.raises(AttributeError):
        connection.remote_port = 1


def test_record_property_order(ql):
    def props(cls):
        return [k for k, v in vars(cls).items() if isinstance(v, property)]

    assert props(ql.WorkstationInfo) == [
        "protocol_version", "serial_number", "model_name", "firmware_version", "firmware_build_id",
        "cpu_card_uuid", "system_mac", "system_name", "mode",
    ]
    assert props(ql.WorkstationStatus) == ["uptime", "busy", "last_dc_calibration"]
    assert props(ql.WebsocketConnectionInfo) == [
        "connection_id", "connected_since", "remote_addr", "remote_port", "target", "user_agent", "using_tls",
    ]


def test_resource_handles(ql, testing):
    empty = ql.Resource()
    assert not empty.is_valid()
    assert empty.get_type() is ql.ResourceTypeEnum.UNDEFINED
    assert not ql.Resource.from_id(ql.ResourceTypeEnum.WAVE, "").is_valid()
    wave = ql.Resource.from_id(type=ql.ResourceTypeEnum.WAVE, resource_id="abc")
    assert wave.is_valid() and wave.get_id() == "abc" and wave.get_type() is ql.ResourceTypeEnum.WAVE
    assert (wave.get_name(), wave.get_creation_date(), wave.get_last_updated_date(), wave.get_size()) == ("", "", "", 0)
    assert ql.Resource.from_id(ql.ResourceTypeEnum.WAVE, b"raw").get_id() == "raw"
    with pytest.raises(TypeError):
        ql.Resource.from_id(6, "abc")
    with pytest.raises(TypeError):
        ql.Resource.from_id(ql.ResourceTypeEnum.WAVE, 5)


def test_resource_from_the_device(ql, testing):
    resource = testing.resource_from_json(
        '{"resource_id": "r1", "type": "JOB_RESULT", "sub_type": "DATASET_DC", "name": "result",'
        ' "created": "c", "updated": "u", "size": 18446744073709551615, "header": {}}'
    )
    assert resource.get_id() == "r1" and resource.get_type() is ql.ResourceTypeEnum.JOB_RESULT
    assert (resource.get_name(), resource.get_creation_date(), resource.get_last_updated_date()) == ("result", "c", "u")
    assert resource.get_size() == 2**64 - 1


def test_data_chunk_size_limit(ql):
    assert ql.Resource.DATA_CHUNK_SIZE_LIMIT == 393216
    assert ql.Resource().DATA_CHUNK_SIZE_LIMIT == 393216
    with pytest.raises(AttributeError):
        ql.Resource.DATA_CHUNK_SIZE_LIMIT = 1
    with pytest.raises(AttributeError):
        ql.Resource().DATA_CHUNK_SIZE_LIMIT = 1
    assert ql.Resource.DATA_CHUNK_SIZE_LIMIT == 393216


def test_invalid_utf8_text_raises_at_the_read_only(testing):
    status = testing.workstation_status_from_json('{"busy": false, "uptime": 1, "last_dc_calibration": "ok"}')
    info = testing.certificate_with_validity(0, 0)
    with pytest.raises(UnicodeDecodeError):
        info.common_name
    assert info.sans == ["localhost", "127.0.0.1"]
    assert status.last_dc_calibration == "ok"


def test_registration_order(ql):
    names = [n for n in vars(ql) if not n.startswith("_")]
    records = ["WorkstationInfo", "WorkstationStatus", "WebsocketConnectionInfo", "Resource",
               "TlsCertificateInfo", "TlsVerificationResult", "TlsConfiguration"]
    assert [n for n in names if n in records] == records
    assert names.index("TlsConfiguration") < names.index("SettingType")
    later = ["SwitchOnInfo", "JobOptions", "JobInfo", "Setting", "SettingsSet", "DiscoveredDevice", "AutoDiscovery"]
    assert [n for n in names if n in later] == later
    assert names.index("ErrorObject") < names.index("SwitchOnInfo")
