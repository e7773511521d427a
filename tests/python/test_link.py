"""QuavelLink against the simulated workstation: connection, queries, settings, resources."""

import array
import datetime
import math
import gc
import threading
import time

import pytest


def _code(ql, error):
    assert isinstance(error, ql.ErrorObject), repr(error)
    return error.get_error_code_enum()


def wait_until(predicate, timeout=20.0):
    """Polls predicate until it holds; generous by default, since what it waits for happens on
    another thread that a loaded machine may leave idle for a while."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


class ActWhenReady(threading.Thread):
    """Runs action() on its own thread once ready() returns, and even when ready() raises, so that
    the call under test is never left waiting. An action taken too early would hit something else
    than the call it is meant for, which is why this waits for a sign instead of a fixed delay.
    `result` is what action() returned, `acted_at` the monotonic time it was called."""

    def __init__(self, ready, action):
        super().__init__()
        self.ready = ready
        self.action = action
        self.result = None
        self.acted_at = None

    def run(self):
        try:
            self.ready()
        finally:
            self.acted_at = time.monotonic()
            self.result = self.action()


def _closed_port():
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


# ---------------------------------------------------------------- without a connection


def test_new_link_is_disconnected_and_answers_not_connected(ql):
    link = ql.QuavelLink("127.0.0.1")
    assert link.is_connected() is False
    assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.DISCONNECTED
    for query in (
        link.get_settings,
        link.get_job_info_list,
        link.get_workstation_info,
        link.get_workstation_status,
        link.get_own_connection_info,
        link.get_ecw_connection_list,
    ):
        error = query()
        assert _code(ql, error) == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
        assert str(error) == "no network connection has been established yet"
    assert link.get_available_resources(ql.ResourceTypeEnum.WAVE).get_error_code_enum() == (
        ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    )
    assert link.send_stop(ql.QueueStopModeEnum.QUEUE_STOP_MODE_FLUSH) is None
    assert link.update_settings(ql.SettingsSet()) is None
    assert link.disconnect() is None
    assert link.cancel_pending_operations() is None


def test_static_members(ql):
    assert ql.QuavelLink.get_library_revision() == "26.40.0+23251aaf"
    assert ql.QuavelLink.get_supported_protocol_version() == 12


def test_flags(ql):
    link = ql.QuavelLink("127.0.0.1")
    assert link.test_flag(0)
    link.set_flag(3)
    assert link.test_flag(1) and link.test_flag(3) and not link.test_flag(7)
    link.clear_flag(1)
    assert link.test_flag(2) and not link.test_flag(1)
    for bad in (-1, 1.0, 2**32):
        with pytest.raises(TypeError):
            link.set_flag(bad)
    with pytest.raises(TypeError):
        ql.QuavelLink("127.0.0.1", flags=-1)
    with pytest.raises(TypeError):
        ql.QuavelLink("127.0.0.1", 1994)  # the port is text


@pytest.mark.parametrize("bad", [2, None, "1"])
def test_request_timeout_refuses_other_types(ql, bad):
    with pytest.raises(TypeError):
        ql.QuavelLink("127.0.0.1").set_request_timeout(bad)


def test_request_timeout_is_positional_only(ql):
    with pytest.raises(TypeError):
        ql.QuavelLink("127.0.0.1").set_request_timeout(timeout=1.5)


# ---------------------------------------------------------------- connection


def test_connect_disconnect_reconnect(ql, workstation):
    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    error = link.connect()
    assert not error and _code(ql, error) == ql.ErrorCodeEnum.NONE
    assert link.is_connected()
    assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.CONNECTED
    assert _code(ql, link.connect()) == ql.ErrorCodeEnum.ALREADY_CONNECTED
    link.disconnect()
    assert not link.is_connected()
    assert not link.connect()
    assert link.is_connected()
    link.disconnect()


def test_connect_to_closed_port_fails_in_bounded_time(ql):
    link = ql.QuavelLink("127.0.0.1", _closed_port())
    started = time.monotonic()
    error = link.connect()
    assert error and not link.is_connected()
    assert time.monotonic() - started < 5


def test_set_destination_host_applies_to_the_next_connect(ql, workstation):
    link = ql.QuavelLink("127.0.0.1", _closed_port())
    link.set_destination_host("127.0.0.1", str(workstation.ws_port))
    assert not link.connect()
    link.disconnect()


def test_http_authentication(ql):
    from sim import SimulatedWorkstation

    with SimulatedWorkstation(user="op", password="secret") as ws:
        link = ql.QuavelLink("127.0.0.1", str(ws.ws_port), http_user="op", http_password="wrong")
        assert link.connect()
        link.set_http_authentication_info("op", "secret")
        assert not link.connect()
        link.disconnect()


def test_status_callback(ql, workstation):
    seen = []
    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    link.set_connection_status_callback(seen.append)
    assert not link.connect()
    assert wait_until(lambda: ql.QuavelLinkConnectionStatusEnum.CONNECTED in seen)
    assert all(isinstance(s, ql.QuavelLinkConnectionStatusEnum) for s in seen)
    with pytest.raises(TypeError):
        link.set_connection_status_callback(42)
    # The simulator may not have registered the connection the link already reports.
    workstation.wait_for_connections(1, timeout=30)
    assert workstation.drop_connections() == 1
    assert wait_until(lambda: ql.QuavelLinkConnectionStatusEnum.DISCONNECTED in seen)
    assert seen[-1] == ql.QuavelLinkConnectionStatusEnum.DISCONNECTED  # the old callback stayed
    link.disconnect()


def test_status_callback_cleared_by_none_and_by_disconnect(ql, workstation):
    seen = []
    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    link.set_connection_status_callback(seen.append)
    link.set_connection_status_callback(None)
    assert not link.connect()
    time.sleep(0.1)
    assert seen == []
    link.set_connection_status_callback(seen.append)
    link.disconnect()
    assert not link.connect()
    time.sleep(0.1)
    link.disconnect()
    assert seen == []


def test_raising_status_callback_is_contained(ql, workstation, capfd):
    calls = []

    def callback(status):
        calls.append(status)
        raise ZeroDivisionError

    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    link.set_request_timeout(20.0)  # as for the link fixture
    link.set_connection_status_callback(callback)
    assert not link.connect()
    assert wait_until(lambda: calls)
    assert isinstance(link.get_workstation_info(), ql.WorkstationInfo)
    link.disconnect()
    assert "ZeroDivisionError" not in capfd.readouterr().err


# ---------------------------------------------------------------- identification


def test_id_with_and_without_timeout(ql, workstation):
    link = ql.QuavelLink("127.0.0.1", str(workstation.http_port))
    info = link.id()
    assert isinstance(info, ql.WorkstationInfo)
    assert info.serial_number == "TQ8-SIM-0001"
    assert isinstance(link.id(datetime.timedelta(seconds=10)), ql.WorkstationInfo)
    assert isinstance(link.id(10.0), ql.WorkstationInfo)
    with pytest.raises(TypeError):
        link.id(2)


def test_id_times_out(ql, workstation):
    workstation.load_script({"http": {"/id": None}})
    link = ql.QuavelLink("127.0.0.1", str(workstation.http_port))
    started = time.monotonic()
    error = link.id(datetime.timedelta(milliseconds=300))
    assert isinstance(error, ql.ErrorObject) and error
    assert time.monotonic() - started < 5


def test_id_device_error(ql, workstation):
    workstation.load_script({"http": {"/id": {"status": 404, "reason": "Not Found", "body": ""}}})
    error = ql.QuavelLink("127.0.0.1", str(workstation.http_port)).id(1.0)
    assert isinstance(error, ql.ErrorObject) and error


# ---------------------------------------------------------------- queries


def test_workstation_info_status_and_connections(ql, link, workstation):
    info = link.get_workstation_info()
    assert isinstance(info, ql.WorkstationInfo) and info.protocol_version == 12
    status = link.get_workstation_status()
    assert isinstance(status, ql.WorkstationStatus) and status.busy is False
    own = link.get_own_connection_info()
    assert isinstance(own, ql.WebsocketConnectionInfo) and own.remote_addr == "127.0.0.1"
    connections = link.get_ecw_connection_list()
    assert isinstance(connections, list)
    assert [c.connection_id for c in connections] == [own.connection_id]


def test_drop_connection(ql, link, workstation):
    other = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    other.set_request_timeout(20.0)  # as for the link fixture
    assert not other.connect()
    target = other.get_own_connection_info()
    assert len(link.get_ecw_connection_list()) == 2
    assert not link.drop_ecw_connection(target)
    assert wait_until(lambda: not other.is_connected())
    # The link may hear the close before the device has let the connection go.
    workstation.wait_for(lambda: len(workstation.connections) == 1, timeout=30)
    # The dropped connection is gone from the device: a second drop is refused.
    error = link.drop_ecw_connection(target)
    assert _code(ql, error) == ql.ErrorCodeEnum.ID_NOT_FOUND
    other.disconnect()
    with pytest.raises(TypeError):
        link.drop_ecw_connection(None)


def test_job_info_list_and_exclusion(ql, link, workstation):
    finished = workstation.add_job({"type": "ocv"})
    running = workstation.add_job({"type": "ocv", "status": "RUNNING", "status_detail": "NOT_FINISHED"})
    jobs = link.get_job_info_list()
    assert isinstance(jobs, list) and all(isinstance(j, ql.JobInfo) for j in jobs)
    assert [j.get_job_id() for j in jobs] == [finished, running]
    assert [j.get_job_id() for j in link.get_job_info_list(exclude_finished_jobs=True)] == [running]
    assert workstation.wait_for_request("/job/list")["exclude_finished"] is False


def test_request_time_out(ql, link, workstation):
    # The answer comes long after each limit below, so that a loaded machine still tells a
    # request ended by its own time-out from one that waited for the answer.
    workstation.set_reply_delay("/status", 15.0)
    link.set_request_timeout(0.2)
    started = time.monotonic()
    error = link.get_workstation_status()
    assert _code(ql, error) == ql.ErrorCodeEnum.OPERATION_TIMED_OUT
    assert time.monotonic() - started < 5
    # 1500 microseconds truncate to 1 ms.
    link.set_request_timeout(datetime.timedelta(microseconds=1500))
    assert _code(ql, link.get_workstation_status()) == ql.ErrorCodeEnum.OPERATION_TIMED_OUT
    # A negative duration is no time at all, not an almost endless wait.
    for negative in (datetime.timedelta(seconds=-1), -5.0):
        link.set_request_timeout(negative)
        started = time.monotonic()
        assert _code(ql, link.get_workstation_status()) == ql.ErrorCodeEnum.OPERATION_TIMED_OUT
        assert time.monotonic() - started < 5
    # Durations beyond any clock saturate: the request waits for its (delayed) answer.
    workstation.set_reply_delay("/status", 1.0)
    for endless in (math.inf, 1e300, datetime.timedelta.max):
        link.set_request_timeout(endless)
        assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
    with pytest.raises(ValueError):
        link.set_request_timeout(math.nan)
    link.set_request_timeout(datetime.timedelta(seconds=5))
    workstation.set_reply_delay("/status", 0)
    assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)


def test_device_error_is_returned(ql, link, workstation):
    from sim import protocol

    workstation.on("/status", protocol.failed("ID_NOT_FOUND", "could not find {0}", "now"))
    error = link.get_workstation_status()
    assert _code(ql, error) == ql.ErrorCodeEnum.ID_NOT_FOUND
    assert str(error) == "could not find now"


def test_dropped_connection_fails_pending_request(ql, link, workstation):
    workstation.on("/status", None)  # never answered
    link.set_request_timeout(30.0)
    # A drop before the request left would test nothing but a closed link.
    dropper = ActWhenReady(lambda: workstation.wait_for_request("/status", timeout=30), workstation.drop_connections)
    dropper.start()
    started = time.monotonic()
    error = link.get_workstation_status()
    dropper.join()
    assert dropper.result == 1
    assert isinstance(error, ql.ErrorObject) and error
    # Long before the request's own time-out: the drop ended it.
    assert time.monotonic() - started < 15
    assert wait_until(lambda: not link.is_connected())
    # Nothing reconnects by itself; a new connect does.
    assert not link.connect()


# ---------------------------------------------------------------- settings


def test_settings_as_mapping_and_update(ql, link, workstation):
    settings = link.get_settings()
    assert isinstance(settings, ql.SettingsSet)
    assert set(settings.keys()) == {"system_name", "auto_power_off", "led_brightness", "mains_frequency"}
    assert settings["led_brightness"].get_int_value() == 50
    assert settings["system_name"].get_string_value() == "tq8-sim"

    update = ql.SettingsSet()
    update["led_brightness"] = ql.Setting(80)
    update["no_such_key"] = ql.Setting(True)
    assert link.update_settings(update) is None
    # The outcome is written into the caller's own object.
    assert update["led_brightness"].successfully_updated()
    assert not update["no_such_key"].successfully_updated()
    assert update["no_such_key"].get_update_failure_reason()
    assert not update.all_successfully_updated()
    assert workstation.settings["led_brightness"] == 80
    assert link.get_settings()["led_brightness"].get_int_value() == 80
    with pytest.raises(TypeError):
        link.update_settings(None)


# ---------------------------------------------------------------- resources


def test_resource_round_trip_with_every_buffer_kind(ql, link):
    resource = link.create_resource(ql.ResourceTypeEnum.WAVE, "wave")
    assert isinstance(resource, ql.Resource) and resource.is_valid()
    assert not link.append_to_resource(resource, b"abc")
    assert not link.append_to_resource(resource, bytearray(b"def"))
    assert not link.append_to_resource(resource, memoryview(b"xghix")[1:4])
    assert not link.append_to_resource(resource, array.array("i", [1, 2]))
    expected = b"abcdefghi" + array.array("i", [1, 2]).tobytes()
    assert link.retrieve_resource(resource) == expected
    assert link.retrieve_resource(resource, limit=3, offset=3) == b"def"
    assert link.retrieve_resource(resource, 0, len(expected)) == b""
    beyond = link.retrieve_resource(resource, offset=len(expected) + 10)
    assert isinstance(beyond, ql.ErrorObject) and beyond
    assert not link.get_updated_resource_info(resource)
    assert resource.get_size() == len(expected)
    assert resource.get_id() in [r.get_id() for r in link.get_available_resources(ql.ResourceTypeEnum.WAVE)]
    assert link.get_available_resources(ql.ResourceTypeEnum.CALIB_MESH) == []
    assert not link.delete_resource(resource)
    assert link.retrieve_resource(resource)  # gone: the device's error object


def test_append_refuses_strided_and_non_buffers(ql, link):
    resource = link.create_resource(ql.ResourceTypeEnum.WAVE, "wave")
    with pytest.raises(TypeError):
        link.append_to_resource(resource, memoryview(b"abcdef")[::2])
    with pytest.raises(TypeError):
        link.append_to_resource(resource, "text")
    with pytest.raises(TypeError):
        link.append_to_resource(resource, None)
    assert link.retrieve_resource(resource) == b""


@pytest.mark.parametrize("bad", [-1, 1.0])
def test_retrieve_refuses_bad_ranges(ql, link, bad):
    resource = link.create_resource(ql.ResourceTypeEnum.WAVE, "wave")
    with pytest.raises(TypeError):
        link.retrieve_resource(resource, limit=bad)
    with pytest.raises(TypeError):
        link.retrieve_resource(resource, offset=bad)


def test_resources_from_and_to_files(ql, link, tmp_path):
    source = tmp_path / "in.bin"
    source.write_bytes(bytes(range(256)) * 10)
    resource = link.create_resource_from_file(ql.ResourceTypeEnum.WAVE, source)
    assert isinstance(resource, ql.Resource)
    target = tmp_path / "out.bin"
    assert not link.download_resource_to_file(resource, target)
    assert target.read_bytes() == source.read_bytes()
    named = link.create_resource_from_file(ql.ResourceTypeEnum.WAVE, str(source), "named")
    assert named.get_name() == "named"
    missing = link.create_resource_from_file(ql.ResourceTypeEnum.WAVE, tmp_path / "missing.bin")
    # The library reports a failed creation as an invalid resource.
    assert isinstance(missing, ql.Resource) and not missing.is_valid()
    with pytest.raises(TypeError):
        link.create_resource(3, "plain int")


# ---------------------------------------------------------------- teardown


def test_freeing_connected_link_while_callbacks_wait(ql, workstation, watchdog):
    """The link's destruction joins the I/O thread, which may be waiting for the interpreter
    lock to run a callback: freeing it from Python must not deadlock."""
    with watchdog():
        for _ in range(3):
            link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
            rows = []
            link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
            link.set_connection_status_callback(lambda status: time.sleep(0.001))
            assert not link.connect()
            # A stream started before the simulator registers the connection reaches nobody.
            workstation.wait_for_connections(1, timeout=30)
            pusher = threading.Thread(
                target=workstation.stream,
                args=({"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", "data": [[1.0, 2.0]]}}, 3000),
                kwargs={"timeout": 30},
            )
            pusher.start()
            assert wait_until(lambda: rows)
            del link
            gc.collect()
            pusher.join()
            # The next round's connection must be the only one the stream goes to.
            workstation.wait_for(lambda: not workstation.connections, timeout=30)


EXIT_SCRIPT = """
import sys, threading, time
sys.path.insert(0, {root!r})
import _quavel_link as ql
from sim import SimulatedWorkstation
ws = SimulatedWorkstation().start()
link = ql.QuavelLink("127.0.0.1", str(ws.ws_port))
rows = []
def slow(r):
    rows.append(r)
    time.sleep(0.0001)
link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(slow))
link.set_connection_status_callback(rows.append)
assert not link.connect()
ws.wait_for_connections(1, timeout=30)
event = {{"type": "EVENT", "event": {{"type": "LIVE_DATA_ROWS", "data": [[1.0]]}}}}
threading.Thread(target=ws.stream, args=(event, 200000), daemon=True).start()
while len(rows) < 500:
    time.sleep(0.001)
print("leaving", flush=True)
"""


def _run_exit_script_twice(script, template):
    """Writes the script and runs it twice in a fresh interpreter; each run must exit cleanly
    after printing "leaving". Returns both runs."""
    import os
    import subprocess
    import sys
    from pathlib import Path

    script.write_text(template.format(root=str(Path(__file__).resolve().parents[2])))
    runs = []
    for _ in range(2):
        done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ))
        assert done.returncode == 0, done.stderr
        assert "leaving" in done.stdout
        runs.append(done)
    return runs


def test_exit_with_a_connected_link_while_callbacks_run(tmp_path):
    """The interpreter ends any thread that takes its lock during shutdown; callbacks still
    arriving then must not bring the process down."""
    _run_exit_script_twice(tmp_path / "exit.py", EXIT_SCRIPT)


LET_GO_SCRIPT = """
import sys, threading, time
sys.path.insert(0, {root!r})
import _quavel_link as ql
from sim import SimulatedWorkstation
ws = SimulatedWorkstation().start()
link = ql.QuavelLink("127.0.0.1", str(ws.ws_port))
let_go = threading.Event()
def rows(data):
    if let_go.is_set():
        return
    link.disconnect()
    let_go.set()
    time.sleep(0.5)  # holds the I/O thread: the session's teardown is still under way at exit
link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows))
assert not link.connect()
ws.wait_for_connections(1, timeout=30)
ws.push({{"type": "EVENT", "event": {{"type": "LIVE_DATA_ROWS", "data": [[1.0]]}}}})
assert let_go.wait(30)
print("leaving", flush=True)
"""


def test_exit_while_a_session_let_go_in_a_callback_is_torn_down(tmp_path):
    """A session let go on its own I/O thread is torn down by a helper thread; the exit waits for
    it, without the interpreter lock, before the interpreter finalizes."""
    for done in _run_exit_script_twice(tmp_path / "let_go.py", LET_GO_SCRIPT):
        assert done.stderr == ""
