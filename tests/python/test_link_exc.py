"""QuavelLinkExc and QuavelLinkException."""

import os

import pytest

from test_link import ActWhenReady

DEFAULT_SUPPRESSED = {"STOP_CONDITION_TRIGGERED", "STOPPED_MANUALLY"}


@pytest.fixture
def exc_link(ql, workstation):
    link = ql.QuavelLinkExc("127.0.0.1", str(workstation.ws_port))
    link.set_request_timeout(20.0)  # as for the plain link fixture
    assert not link.connect()
    yield link
    link.disconnect()


def test_exception_class(ql):
    E = ql.QuavelLinkException
    assert issubclass(E, Exception)
    assert E.__qualname__ == "QuavelLinkException" and E.__module__ == "_quavel_link"
    assert E.__doc__ == "Base class for all QuavelLink exceptions."
    with pytest.raises(Exception) as caught:
        raise E("made by a script")
    assert not hasattr(caught.value, "error")


def test_default_suppressed_codes(ql):
    link = ql.QuavelLinkExc("127.0.0.1")
    assert isinstance(link, ql.QuavelLink)
    suppressed = {code.name for code in ql.ErrorCodeEnum if link.is_do_job_exception_suppressed(code)}
    assert suppressed == DEFAULT_SUPPRESSED
    with pytest.raises(TypeError):
        link.suppress_do_job_exception(4096)


def test_raises_without_connection(ql):
    link = ql.QuavelLinkExc("127.0.0.1")
    for query in (link.get_settings, link.get_job_info_list, link.get_workstation_info, link.get_workstation_status,
                  link.get_own_connection_info, link.get_ecw_connection_list):
        with pytest.raises(ql.QuavelLinkException) as caught:
            query()
        exc = caught.value
        assert exc.args == ("no network connection has been established yet",)
        assert str(exc) == "no network connection has been established yet"
        assert exc.error.get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    # Members that are not overridden behave as in QuavelLink.
    assert link.send_stop(ql.QueueStopModeEnum.QUEUE_STOP_MODE_CONTINUE) is None
    assert link.is_connected() is False
    assert isinstance(link.id(0.2), ql.ErrorObject)


def test_connected_exc_link(ql, exc_link, workstation):
    with pytest.raises(ql.QuavelLinkException) as caught:
        exc_link.connect()
    assert caught.value.error.get_error_code_enum() == ql.ErrorCodeEnum.ALREADY_CONNECTED
    assert isinstance(exc_link.get_settings(), ql.SettingsSet)
    assert isinstance(exc_link.get_job_info_list(), list)
    own = exc_link.get_own_connection_info()
    assert isinstance(own, ql.WebsocketConnectionInfo)
    assert [c.connection_id for c in exc_link.get_ecw_connection_list()] == [own.connection_id]
    resource = exc_link.create_resource(ql.ResourceTypeEnum.WAVE, "w")
    assert not exc_link.append_to_resource(resource, b"xyz")
    assert exc_link.retrieve_resource(resource) == b"xyz"
    with pytest.raises(ql.QuavelLinkException):
        exc_link.retrieve_resource(resource, offset=100)


def test_exception_carries_formatted_message_and_a_copy(ql, exc_link, workstation):
    from sim import protocol

    workstation.on("/status", protocol.failed("ID_NOT_FOUND", "could not find {0} with {1}", "job", "id"))
    with pytest.raises(ql.QuavelLinkException) as first:
        exc_link.get_workstation_status()
    with pytest.raises(ql.QuavelLinkException) as second:
        exc_link.get_workstation_status()
    assert str(first.value) == "could not find job with id"
    assert first.value.error.get_message_format_string() == "could not find {0} with {1}"
    assert first.value.error is not second.value.error
    assert exc_link.is_connected()


def test_exception_about_a_name_that_is_not_utf8_prints(ql, exc_link, tmp_path):
    resource = exc_link.create_resource(ql.ResourceTypeEnum.WAVE, "w")
    (tmp_path / "file").write_bytes(b"x")
    name = os.fsencode(tmp_path / "file") + b"/\xff.bin"
    with pytest.raises(ql.QuavelLinkException) as caught:
        exc_link.download_resource_to_file(resource, name)
    error = caught.value.error
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.FILE_COULD_NOT_BE_OPENED
    assert caught.value.args == (str(error),)
    assert name.decode("utf-8", "replace") in str(caught.value)


def test_drop_unknown_connection_raises(ql, exc_link, testing):
    import json

    unknown = testing.connection_info_from_json(json.dumps({
        "connection_id": "nobody", "connected_since": "", "remote_addr": "", "remote_port": 0,
        "target": "", "user_agent": "", "using_tls": False}))
    with pytest.raises(ql.QuavelLinkException) as caught:
        exc_link.drop_ecw_connection(unknown)
    assert caught.value.error.get_error_code_enum() == ql.ErrorCodeEnum.ID_NOT_FOUND


def test_do_job_suppression(ql, make_job):
    link = ql.QuavelLinkExc("127.0.0.1")
    job = make_job()
    with pytest.raises(ql.QuavelLinkException) as caught:
        link.do_job(job)
    assert caught.value.error.get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    link.suppress_do_job_exception(ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED)
    error = link.do_job(job)
    assert error and error.get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    assert link.wait_for_job_to_finish(job)
    link.enable_do_job_exception(ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED)
    link.enable_do_job_exception(ql.ErrorCodeEnum.OUT_OF_MEMORY)  # not in the set: no change
    with pytest.raises(ql.QuavelLinkException):
        link.do_job(job)
    # The suppressed set does not apply to the parameter check.
    with pytest.raises(ql.QuavelLinkException):
        link.check_job_parameters(job)
    with pytest.raises(ql.QuavelLinkException):
        link.get_job_info(job)


def test_do_job_failures_and_manual_stop(ql, exc_link, workstation, make_job, watchdog):
    workstation.load_script({"job_scripts": [{"refuse": "PARAMETER_MISSING"}, {"hold": True}, {}]})
    with pytest.raises(ql.QuavelLinkException) as caught:
        exc_link.do_job(make_job())
    assert caught.value.error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_MISSING

    def starts():
        return [r.get("do") for r in workstation.requests].count("/job/start")

    # A cancellation before the job is pending has nothing to end; the refused start came first.
    canceller = ActWhenReady(lambda: workstation.wait_for(lambda: starts() == 2, timeout=30),
                             exc_link.cancel_pending_operations)
    # STOPPED_MANUALLY is suppressed by default: the cancelled call returns its error object.
    with watchdog():
        canceller.start()
        error = exc_link.do_job(make_job())
        canceller.join()
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.STOPPED_MANUALLY
    exc_link.send_stop(ql.QueueStopModeEnum.QUEUE_STOP_MODE_FLUSH)
    job = make_job()
    assert not exc_link.do_job(job)
    assert exc_link.get_job_info(job).get_job_id() == job.get_last_job_info().get_job_id()
    with pytest.raises(ql.QuavelLinkException):
        exc_link.get_job_result_data(job)  # no result kept
    assert not exc_link.check_job_parameters(job)
