"""Texts that are not UTF-8 never leave the link as a text frame; HTTP user names with ':'.

A text frame that is not UTF-8 makes the workstation close the connection (code 1007), which ends
the link and the live data of a running job. Such a request is refused before it is sent; the
link stays connected and the next call works.
"""

import os
import threading
import time

import pytest

from test_link import wait_until

ROWS_EVENT = {"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1], [1.0, 0.2]]}


def refusal(where, text):
    """The message of a request refused for `text` (bytes) at the JSON path `where`."""
    shown = text.decode("utf-8", "replace")
    return f"parameter '{where}' has an invalid format: \"{shown}\" is not valid UTF-8, so the request was not sent"


def text_messages(frames):
    """The text messages among the recorded frames, fragments joined, as bytes."""
    kind, message = None, bytearray()
    for frame in frames:
        if frame.opcode in ("TEXT", "BINARY"):
            kind, message = frame.opcode, bytearray(frame.data)
        elif frame.opcode == "CONT":
            message += frame.data
        else:
            continue  # control frames may stand between fragments
        if frame.fin and kind == "TEXT":
            yield bytes(message)


def is_utf8(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


class Watched:
    """A connected link with what tells whether it stays connected: its status reports, the
    device's record of its connection, and what the device received since mark()."""

    def __init__(self, ql, workstation, class_name):
        self.ql = ql
        self.workstation = workstation
        self.link = getattr(ql, class_name)("127.0.0.1", str(workstation.ws_port))
        self.link.set_request_timeout(20.0)  # as for the link fixture
        self.statuses = []
        self.link.set_connection_status_callback(self.statuses.append)
        assert not self.link.connect()
        # The simulator registers the connection a moment after the link has seen the handshake.
        workstation.wait_for_connections(1, timeout=30)
        [record] = workstation.connections
        self.connection_id = record.connection_id
        assert wait_until(lambda: ql.QuavelLinkConnectionStatusEnum.CONNECTED in self.statuses)
        self.mark()

    def mark(self):
        self.requests_before = len(self.workstation.requests)

    def assert_intact(self):
        """The link is still connected over the same connection, an ordinary call works, and the
        device received nothing since mark() but that call, and never a text that is not UTF-8."""
        ql, ws, link = self.ql, self.workstation, self.link
        assert link.is_connected()
        assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.CONNECTED
        listed = link.get_available_resources(ql.ResourceTypeEnum.WAVE)
        assert isinstance(listed, list), str(listed)
        # The answer came over the same connection, after every frame sent before the call.
        assert [r.get("do") for r in ws.requests[self.requests_before:]] == ["/WAVE/list"]
        assert [c.connection_id for c in ws.connections] == [self.connection_id]
        assert ql.QuavelLinkConnectionStatusEnum.DISCONNECTED not in self.statuses
        frames = list(ws.frames)
        assert "CLOSE" not in [f.opcode for f in frames]
        assert all(is_utf8(text) for text in text_messages(frames))
        assert ws.violations == []

    def close(self):
        self.link.disconnect()


@pytest.fixture
def watched(ql, workstation):
    """Makes Watched links (of the class named) to the test's workstation; disconnects them."""
    made = []

    def make(class_name="QuavelLink"):
        made.append(Watched(ql, workstation, class_name))
        return made[-1]

    yield make
    for w in made:
        w.close()


def bad_resource(ql, resource_id=b"\xff"):
    return ql.Resource.from_id(ql.ResourceTypeEnum.WAVE, resource_id)


# ---------------------------------------------------------------- resources named by an id


RESOURCE_CALLS = {
    "delete": lambda link, r, tmp: link.delete_resource(r),
    "info": lambda link, r, tmp: link.get_updated_resource_info(r),
    "retrieve": lambda link, r, tmp: link.retrieve_resource(r),
    "retrieve_range": lambda link, r, tmp: link.retrieve_resource(r, limit=4, offset=2),
    "download": lambda link, r, tmp: link.download_resource_to_file(r, tmp / "out.bin"),
    "append": lambda link, r, tmp: link.append_to_resource(r, b"data"),
}


@pytest.mark.parametrize("call", RESOURCE_CALLS.values(), ids=RESOURCE_CALLS.keys())
def test_resource_id_that_is_not_utf8_is_refused_unsent(ql, watched, tmp_path, call):
    w = watched()
    resource = bad_resource(ql)
    started = time.monotonic()
    error = call(w.link, resource, tmp_path)
    # At once: a refused request waits for no answer until the request's time-out.
    assert time.monotonic() - started < 10
    assert isinstance(error, ql.ErrorObject), repr(error)
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(error) == refusal("resource_id", b"\xff")
    w.assert_intact()
    # Refused again, never sent: the refusal leaves nothing behind in the link.
    w.mark()
    assert call(w.link, resource, tmp_path).get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    w.assert_intact()


@pytest.mark.parametrize("resource_id", [
    b"\xff",
    b"wave-\xb5A",  # Latin-1
    b"\xe2\x82",  # a sequence cut short
    b"\xed\xa0\x80",  # an encoded surrogate
    b"\xc0\xaf",  # an overlong form
    b"\xf4\x90\x80\x80",  # beyond U+10FFFF
    "wäve-".encode() + b"\x80\x80-end",
], ids=["ff", "latin1", "cut", "surrogate", "overlong", "beyond", "mixed"])
def test_refusal_shows_the_text_with_invalid_sequences_replaced(ql, watched, resource_id):
    w = watched()
    error = w.link.delete_resource(bad_resource(ql, resource_id))
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(error) == refusal("resource_id", resource_id)
    w.assert_intact()


def test_refusal_of_a_long_text_shows_its_start(ql, watched):
    w = watched()
    resource_id = b"\xff" + b"x" * 5000
    message = str(w.link.delete_resource(bad_resource(ql, resource_id)))
    assert message.startswith("parameter 'resource_id' has an invalid format: \"\ufffd" + "x" * 60)
    assert message.endswith('..." is not valid UTF-8, so the request was not sent')
    assert len(message) < 400
    w.assert_intact()


@pytest.mark.parametrize("call", ["delete", "info", "retrieve", "download"])
def test_exc_link_raises_the_refusal_and_stays_connected(ql, watched, tmp_path, call):
    w = watched("QuavelLinkExc")
    with pytest.raises(ql.QuavelLinkException) as caught:
        RESOURCE_CALLS[call](w.link, bad_resource(ql), tmp_path)
    error = caught.value.error
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(caught.value) == str(error) == refusal("resource_id", b"\xff")
    w.assert_intact()


def test_valid_id_of_a_missing_resource_is_still_asked(ql, watched):
    """The check refuses only what is not UTF-8: a valid non-ASCII id goes to the device."""
    w = watched()
    error = w.link.delete_resource(bad_resource(ql, "wäve-€-𝄞".encode()))
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.ID_NOT_FOUND
    assert w.workstation.wait_for_request("/WAVE/delete", timeout=30)["resource_id"] == "wäve-€-𝄞"
    w.mark()
    w.assert_intact()


@pytest.mark.parametrize("create", [
    lambda link, source, ql: link.create_resource(ql.ResourceTypeEnum.WAVE, b"n\xffme"),
    lambda link, source, ql: link.create_resource_from_file(ql.ResourceTypeEnum.WAVE, source, b"n\xffme"),
], ids=["create_resource", "create_resource_from_file"])
def test_resource_name_that_is_not_utf8_creates_nothing(ql, watched, tmp_path, create):
    w = watched()
    source = tmp_path / "in.bin"
    source.write_bytes(b"content")
    created = create(w.link, source, ql)
    # A failed creation comes back as an invalid resource.
    assert isinstance(created, ql.ErrorObject) or not created.is_valid()
    w.assert_intact()
    assert w.workstation.resource_store.resources == {}


SETTINGS = {
    "value": ("system_name", b"tq\xff", "settings.system_name", b"tq\xff"),
    "key": (b"mode\xff", 1, "settings.mode\ufffd", b"mode\xff"),
}


@pytest.mark.parametrize("key, value, where, text", SETTINGS.values(), ids=SETTINGS.keys())
def test_settings_with_text_that_is_not_utf8_are_not_sent(ql, watched, workstation, key, value, where, text):
    w = watched()
    update = ql.SettingsSet()
    update[key] = ql.Setting(value)
    update["led_brightness"] = ql.Setting(80)
    assert w.link.update_settings(update) is None
    # The request carries all settings: none is applied, each says why.
    assert not update["led_brightness"].successfully_updated()
    reason = update["led_brightness"].get_update_failure_reason()
    assert reason.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(reason) == refusal(where, text)
    assert not update.all_successfully_updated()
    assert workstation.settings["led_brightness"] == 50
    w.assert_intact()


# ---------------------------------------------------------------- files with names in another encoding


@pytest.mark.parametrize("file_name, expected", [
    (b"wave\xff.bin", "wave\ufffd.bin"),
    (b"\xb5A-\xe2\x82.bin", "\ufffdA-\ufffd.bin"),
    ("wäve-µA.bin".encode(), "wäve-µA.bin"),  # valid UTF-8 is kept as it is
], ids=["ff", "latin1_and_cut", "utf8"])
@pytest.mark.parametrize("form", ["path", "str", "bytes"])
def test_file_name_becomes_the_default_name_in_utf8(ql, watched, workstation, tmp_path, file_name, expected, form):
    w = watched()
    source = tmp_path / os.fsdecode(file_name)
    content = bytes(range(256)) * 40
    source.write_bytes(content)
    given = {"path": source, "str": str(source), "bytes": os.fsencode(source)}[form]
    resource = w.link.create_resource_from_file(ql.ResourceTypeEnum.WAVE, given)
    assert isinstance(resource, ql.Resource) and resource.is_valid()
    assert resource.get_name() == expected
    assert workstation.resource_store.resources[resource.get_id()]["info"]["name"] == expected
    assert w.link.retrieve_resource(resource) == content
    w.mark()
    w.assert_intact()


# ---------------------------------------------------------------- jobs


def ocv_with_meta(ql, meta):
    return ql.meas.OcvJob(1.0, 10.0, meta_data=meta)


JOBS = {
    "meta_value": (lambda ql: ocv_with_meta(ql, {"note": b"\xff"}), "job.job_meta.note", b"\xff"),
    "meta_key": (lambda ql: ocv_with_meta(ql, {b"n\xffte": "x"}), "job.job_meta.n\ufffdte", b"n\xffte"),
    "control_uri": (lambda ql: ql.control.SetHardwarePropertyJob(b"KSEL\xff:1", "MUX_CHANNEL", 3),
                    "job.parameters.uri", b"KSEL\xff:1"),
    "control_value": (lambda ql: ql.control.SetHardwarePropertyJob("KSEL16:1", "MUX_CHANNEL", b"\xb5A"),
                      "job.parameters.value", b"\xb5A"),
    "control_text": (lambda ql: ql.control.SetDateTimeJob(b"2025\xff"), "job.parameters.datetime", b"2025\xff"),
}


@pytest.mark.parametrize("make, where, text", JOBS.values(), ids=JOBS.keys())
def test_job_with_text_that_is_not_utf8_does_not_start(ql, watched, make, where, text):
    w = watched()
    job = make(ql)
    error = w.link.do_job(job)
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(error) == refusal(where, text)
    assert not job.was_successful()
    assert job.get_last_job_error_message() == refusal(where, text)
    assert job.get_last_job_info().get_status_detail() == ql.JobStatusDetailEnum.FAILED_TO_CREATE
    checked = w.link.check_job_parameters(job)
    assert checked.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(checked) == refusal(where, text)
    w.assert_intact()
    assert w.workstation.jobs == {}


def test_exc_link_raises_for_a_job_that_cannot_be_sent(ql, watched):
    w = watched("QuavelLinkExc")
    with pytest.raises(ql.QuavelLinkException) as caught:
        w.link.do_job(ocv_with_meta(ql, {"note": b"\xff"}))
    assert caught.value.error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    assert str(caught.value) == refusal("job.job_meta.note", b"\xff")
    w.assert_intact()


def test_running_job_keeps_its_live_data_across_a_refused_request(ql, watched, workstation, watchdog):
    workstation.load_script({"job_script": {"events": [ROWS_EVENT], "hold": True}})
    w = watched()
    rows = []
    w.link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    job = ql.meas.OcvJob(60.0, 10.0)
    outcome = []
    runner = threading.Thread(target=lambda: outcome.append(w.link.do_job(job)))
    with watchdog():
        runner.start()
        try:
            assert wait_until(lambda: rows == [ROWS_EVENT["data"]])
            w.mark()
            error = w.link.delete_resource(bad_resource(ql))
            assert error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
            w.assert_intact()
            # The job's live data still arrives.
            assert workstation.push({"type": "EVENT", "event": ROWS_EVENT}) == 1
            assert wait_until(lambda: len(rows) == 2)
            assert runner.is_alive()
        finally:
            w.link.send_stop(ql.QueueStopModeEnum.QUEUE_STOP_MODE_FLUSH)
            runner.join(timeout=30)
    assert not runner.is_alive()
    # Ended by the stop, not by a lost connection.
    assert job.get_last_job_info().get_status_detail() == ql.JobStatusDetailEnum.STOPPED_BY_USER
    assert ql.QuavelLinkConnectionStatusEnum.DISCONNECTED not in w.statuses
    assert w.link.is_connected()


# ---------------------------------------------------------------- HTTP user names


@pytest.fixture
def guarded():
    """A workstation that wants Basic authentication, with a password that holds a colon: a user
    name "op:x" with the password "secret" would log in as the user "op" there."""
    from sim import SimulatedWorkstation

    with SimulatedWorkstation(user="op", password="x:secret") as ws:
        yield ws


def assert_refused_for_colon(ql, link, connect_error):
    assert connect_error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID
    message = str(connect_error)
    assert "'http_user'" in message and "':'" in message
    assert not link.is_connected()
    assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.DISCONNECTED


def basic_credentials(handshake):
    import base64

    scheme, _, token = handshake.headers["Authorization"].partition(" ")
    assert scheme == "Basic"
    return base64.b64decode(token).decode()


@pytest.mark.parametrize("user", ["op:x", ":", "op:", ":op", "a:b:c"])
def test_http_user_with_a_colon_is_refused_before_any_connection(ql, guarded, user):
    link = ql.QuavelLink("127.0.0.1", str(guarded.ws_port), http_user=user, http_password="secret")
    link.set_request_timeout(20.0)
    seen = []
    link.set_connection_status_callback(seen.append)
    assert_refused_for_colon(ql, link, link.connect())
    assert_refused_for_colon(ql, link, link.connect())  # again: nothing left half done
    assert ql.QuavelLinkConnectionStatusEnum.CONNECTED not in seen
    # The same link connects once the user name is fixed; a colon in the password is fine.
    link.set_http_authentication_info("op", "x:secret")
    assert not link.connect()
    assert link.is_connected()
    guarded.wait_for_connections(1, timeout=30)
    # The refused attempts reached the device not even with a handshake.
    assert len(guarded.handshakes) == 1 and guarded.handshakes[0].status == 101
    assert basic_credentials(guarded.handshakes[0]) == "op:x:secret"
    assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
    link.disconnect()


@pytest.mark.parametrize("class_name", ["QuavelLink", "QuavelLinkExc"])
def test_http_user_with_a_colon_set_later_refuses_the_next_connect(ql, guarded, class_name):
    link = getattr(ql, class_name)("127.0.0.1", str(guarded.ws_port), http_user="op", http_password="x:secret")
    link.set_request_timeout(20.0)
    assert not link.connect()
    guarded.wait_for_connections(1, timeout=30)
    link.disconnect()
    link.set_http_authentication_info("op:x", "secret")
    if class_name == "QuavelLinkExc":
        with pytest.raises(ql.QuavelLinkException) as caught:
            link.connect()
        error = caught.value.error
        assert str(caught.value) == str(error)
    else:
        error = link.connect()
    assert_refused_for_colon(ql, link, error)
    link.set_http_authentication_info("op", "x:secret")
    assert not link.connect()
    assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
    link.disconnect()
    assert [h.status for h in guarded.handshakes] == [101, 101]
    assert [basic_credentials(h) for h in guarded.handshakes] == ["op:x:secret"] * 2
