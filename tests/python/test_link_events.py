"""Event handlers: Python callbacks run on the link's I/O thread."""

import math
import threading
import time

import pytest

from test_link import wait_until

JOB_INFO = {"job_id": "job-1", "status": "RUNNING", "status_detail": "NOT_FINISHED", "type": "ocv"}
HEADER = {
    "measurement_type": "Open Circuit Voltage",
    "measurement_type_short": "OCV",
    "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"], "urns": ["MAIN:1:POT:T", "MAIN:1:POT:U"]},
}


def event(event_type, **members):
    return {"type": "EVENT", "event": {"type": event_type, **members}}


def rows_event(rows):
    return event("LIVE_DATA_ROWS", data=rows, job_info=JOB_INFO)


FACTORIES = [
    ("make_live_data_header_event_handler", "LIVE_DATA_HEADER"),
    ("make_live_data_header_eis_event_handler", "LIVE_DATA_HEADER_EIS"),
    ("make_live_data_rows_event_handler", "LIVE_DATA_ROWS"),
    ("make_live_data_row_eis_event_handler", "LIVE_DATA_ROW_EIS"),
    ("make_live_data_wave_event_handler", "LIVE_DATA_WAVES"),
    ("make_live_data_finished_event_handler", "LIVE_DATA_FINISHED"),
    ("make_job_done_event_handler", "JOB_DONE"),
    ("make_job_status_update_event_handler", "JOB_STATUS_UPDATE"),
    ("make_job_log_message_event_handler", "MESSAGE_FROM_JOB"),
    ("make_log_message_event_handler", "MESSAGE_FROM_SERVER"),
]


@pytest.mark.parametrize("factory, event_type", FACTORIES)
def test_factories_and_types(ql, factory, event_type):
    handler = getattr(ql.QuavelLinkEventHandler, factory)(callback=lambda *args: None)
    assert isinstance(handler, ql.QuavelLinkEventHandler)
    assert handler.get_type() == getattr(ql.EventTypeEnum, event_type)
    for bad in (42, None):
        with pytest.raises(TypeError):
            getattr(ql.QuavelLinkEventHandler, factory)(bad)


def test_no_constructor_and_callables_of_every_kind(ql):
    with pytest.raises(TypeError):
        ql.QuavelLinkEventHandler()

    class Collector:
        def __init__(self, *args):
            pass

        def method(self, *args):
            pass

    ql.QuavelLinkEventHandler.make_job_done_event_handler(Collector)
    ql.QuavelLinkEventHandler.make_job_done_event_handler(Collector().method)


def test_callbacks_receive_converted_arguments(ql, link, workstation):
    got = {}
    H = ql.QuavelLinkEventHandler
    handlers = [
        H.make_live_data_rows_event_handler(lambda rows: got.setdefault("rows", []).append(rows)),
        H.make_live_data_header_event_handler(lambda header, info: got.setdefault("header", []).append((header, info))),
        H.make_job_done_event_handler(lambda info: got.setdefault("done", []).append(info)),
        H.make_live_data_finished_event_handler(lambda info: got.setdefault("finished", []).append(info)),
        H.make_job_status_update_event_handler(lambda status, info: got.setdefault("status", []).append((status, info))),
        H.make_job_log_message_event_handler(lambda *args: got.setdefault("job_log", []).append(args)),
        H.make_log_message_event_handler(lambda *args: got.setdefault("log", []).append(args)),
    ]
    for handler in handlers:
        link.set_event_handler(handler)
    workstation.push(rows_event([[1, 2.5], [3, 4]]))
    workstation.push(rows_event([]))  # no rows: no call
    workstation.push(event("LIVE_DATA_HEADER", header=HEADER, job_info=JOB_INFO))
    workstation.push(event("LIVE_DATA_HEADER", header=HEADER, job_info=JOB_INFO))
    workstation.push(event("JOB_DONE", job_info=JOB_INFO))
    workstation.push(event("LIVE_DATA_FINISHED", job_info=JOB_INFO))
    workstation.push(event("JOB_STATUS_UPDATE", new_status="FINISHED", job_info=JOB_INFO))
    message = {"severity": "WARNING", "message": "hot", "date_time": "2024-05-06T07:08:09Z"}
    workstation.push(event("MESSAGE_FROM_JOB", message={**message, "job_id": "job-1"}))
    workstation.push(event("MESSAGE_FROM_SERVER", message=message))
    assert wait_until(lambda: len(got) == 7 and len(got["header"]) == 2), got

    assert got["rows"] == [[[1.0, 2.5], [3.0, 4.0]]]
    assert all(type(v) is float for row in got["rows"][0] for v in row)
    (h1, i1), (h2, _) = got["header"]
    assert isinstance(h1, ql.LiveDataHeader) and h1 is not h2
    assert h1.get_number_of_columns() == 2
    assert isinstance(i1, ql.JobInfo) and i1.get_job_id() == "job-1"
    assert got["done"][0].get_job_id() == "job-1" and got["finished"][0].get_job_id() == "job-1"
    assert got["status"][0][0] == ql.JobStatusEnum.FINISHED
    assert got["job_log"] == [("job-1", ql.LogSeverityEnum.WARNING, "2024-05-06T07:08:09Z", "hot")]
    assert got["log"] == [(ql.LogSeverityEnum.WARNING, "2024-05-06T07:08:09Z", "hot")]

    # Changing what a callback received changes nothing in the library; clearing stops the calls.
    got["rows"][0][0][0] = 99.0
    for handler in handlers:
        link.clear_event_handler(handler)
    workstation.push(rows_event([[5, 6]]))
    assert link.get_workstation_info()  # a round trip after the push
    time.sleep(0.05)
    assert len(got["rows"]) == 1


def test_raising_callback_does_not_stop_later_calls(ql, link, workstation, capfd):
    calls, others = [], []

    def failing(rows):
        calls.append(rows)
        if len(calls) % 2:
            raise ZeroDivisionError("every other call")
        raise RuntimeError

    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(failing))
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(others.append))
    # Wrong arity: the call fails in Python, not in the library.
    link.set_event_handler(ql.QuavelLinkEventHandler.make_job_done_event_handler(lambda: None))
    for i in range(5):
        workstation.push(rows_event([[float(i)]]))
    workstation.push(event("JOB_DONE", job_info=JOB_INFO))
    assert wait_until(lambda: len(calls) == 5 and len(others) == 5)
    assert isinstance(link.get_workstation_info(), ql.WorkstationInfo)
    assert link.is_connected()
    captured = capfd.readouterr()
    assert "ZeroDivisionError" not in captured.err and "Traceback" not in captured.err


def test_handler_kept_alive_by_the_link(ql, link, workstation):
    rows = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    import gc

    gc.collect()
    workstation.push(rows_event([[1.0]]))
    assert wait_until(lambda: rows == [[[1.0]]])


def test_handlers_survive_reconnect(ql, link, workstation):
    rows = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    link.disconnect()
    # Only once the simulator has let the old connection go does a push reach the new one alone.
    workstation.wait_for(lambda: not workstation.connections, timeout=30)
    assert not link.connect()
    workstation.wait_for_connections(1, timeout=30)
    assert workstation.push(rows_event([[2.0]])) == 1
    assert wait_until(lambda: rows == [[[2.0]]])


def test_callback_calling_into_the_link(ql, link, workstation, watchdog):
    """A callback runs on the I/O thread: a request from there cannot be answered and must come
    back with an error at once; removing handlers from there must not hang."""
    results = []
    holder = {}

    def callback(rows):
        results.append(link.get_settings())
        results.append(link.get_workstation_status())
        results.append(link.clear_event_handler(holder["handler"]))
        results.append(link.is_connected())

    holder["handler"] = ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(callback)
    link.set_event_handler(holder["handler"])
    with watchdog():
        workstation.push(rows_event([[1.0]]))
        assert wait_until(lambda: len(results) == 4, timeout=10)
    settings, status, cleared, connected = results
    assert isinstance(settings, ql.ErrorObject) and settings
    assert isinstance(status, ql.ErrorObject) and status
    assert cleared is None and connected is True
    assert isinstance(link.get_settings(), ql.SettingsSet)


def test_many_callbacks_while_the_main_thread_makes_requests(ql, link, workstation, watchdog):
    """The I/O thread runs thousands of callbacks, each needing the interpreter lock, while this
    thread waits in requests, adds and removes handlers: nothing may deadlock."""
    count = 4000
    rows = []
    header_calls = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
    link.set_request_timeout(10.0)
    with watchdog():
        pusher = threading.Thread(target=workstation.stream, args=(rows_event([[1.0, 2.0]]), count), kwargs={"timeout": 50})
        pusher.start()
        answered = 0
        while pusher.is_alive() or answered < 20:
            assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
            extra = ql.QuavelLinkEventHandler.make_live_data_header_event_handler(lambda *a: header_calls.append(a))
            link.set_event_handler(extra)
            link.clear_event_handler(extra)
            answered += 1
        pusher.join()
        assert wait_until(lambda: len(rows) == count, timeout=30), len(rows)
    assert answered >= 20


def test_io_thread_keeps_one_thread_state_until_it_ends(ql, testing, workstation, watchdog):
    """Callbacks on the I/O thread share one Python thread state, deleted when the thread ends:
    none is left behind by a connection, nor made per event."""

    def foreign_states():
        # Thread states of threads that the threading module did not start (the simulator's
        # threads come and go with it).
        return testing.thread_state_count() - threading.active_count()

    with watchdog():
        for _ in range(3):
            before = foreign_states()
            link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
            rows = []
            link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows.append))
            assert not link.connect()
            workstation.wait_for_connections(1, timeout=30)
            workstation.push(rows_event([[0.0]]))
            assert wait_until(lambda: len(rows) == 1)
            assert foreign_states() == before + 1
            for k in range(1, 200):
                workstation.push(rows_event([[float(k)]]))
            assert wait_until(lambda: len(rows) == 200)
            assert foreign_states() == before + 1
            assert [r[0][0] for r in rows] == [float(k) for k in range(200)]
            link.disconnect()
            assert foreign_states() == before
            workstation.wait_for(lambda: not workstation.connections, timeout=30)


def test_callback_that_runs_a_job_disconnects_and_reconnects(ql, link, workstation, watchdog):
    """From a rows callback: a job cannot run (its replies would come to this very thread) and
    fails at once; disconnecting and connecting again work, and the events that follow arrive on
    the new connection, in order."""
    results, later = [], []

    def callback(rows):
        if results:
            later.append(rows)
            return
        results.append(link.do_job(ql.calibration.GetFilterUsageMatrixJob("VEX4:1")))
        results.append(link.disconnect())
        results.append(link.is_connected())
        results.append(link.connect())
        results.append(rows)

    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(callback))
    first = [c.connection_id for c in workstation.connections]
    with watchdog():
        workstation.push(rows_event([[1.0]]))
        assert wait_until(lambda: len(results) == 5)
        # Pushed only once the simulator holds the new connection alone.
        workstation.wait_for(lambda: [c.connection_id for c in workstation.connections] not in ([], first)
                             and len(workstation.connections) == 1, timeout=30)
        for k in range(2, 50):
            workstation.push(rows_event([[float(k)]]))
        assert wait_until(lambda: len(later) == 48), later
    job_error, disconnected, connected, reconnect_error, rows = results
    assert isinstance(job_error, ql.ErrorObject) and job_error
    assert disconnected is None and connected is False
    assert isinstance(reconnect_error, ql.ErrorObject) and not reconnect_error
    assert rows == [[1.0]]
    assert later == [[[float(k)]] for k in range(2, 50)]
    assert link.is_connected()


def test_rows_of_every_shape(ql, link, workstation, capfd):
    """Rows reach the callback as lists of floats, non-finite values and integers of any size
    included; data that is no list of lists of numbers is refused as a whole, with a line on
    stderr, and the events after it still come, in order."""
    got = []
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(got.append))
    refused = [[[1, "x"]], [1, 2], [[1.0], 2], [[True]], [[None]], [[[1.0]]], [[1.0], {"a": 1}]]
    ignored = [event("LIVE_DATA_ROWS"), event("LIVE_DATA_ROWS", data={"a": 1}), rows_event([])]
    for data in refused:
        workstation.push(rows_event(data))
    for message in ignored:
        workstation.push(message)
    workstation.push('{"type": "EVENT", "event": {"type": "LIVE_DATA_ROWS", '
                     '"data": [[NaN, Infinity, -Infinity], [], [-0.0, 18446744073709551615, -9223372036854775808]]}}')
    workstation.push(rows_event([[0.1, 2]]))
    assert wait_until(lambda: len(got) == 2)
    assert link.get_workstation_info()  # a round trip: nothing else is on its way
    assert len(got) == 2
    special, plain = got
    assert math.isnan(special[0][0]) and special[0][1:] == [math.inf, -math.inf]
    assert special[1] == []
    assert special[2] == [-0.0, 18446744073709551615.0, -9223372036854775808.0]
    assert math.copysign(1.0, special[2][0]) == -1.0
    assert all(type(v) is float for row in special + plain for v in row)
    assert plain == [[0.1, 2.0]]
    assert capfd.readouterr().err.count("event callback failed") == len(refused)
