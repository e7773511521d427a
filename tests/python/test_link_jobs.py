"""Jobs through the link: do_job, results, checks, cancellation and Ctrl-C."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from test_link import ActWhenReady, wait_until

ROWS_EVENT = {"type": "LIVE_DATA_ROWS", "data": [[0.0, 0.1], [1.0, 0.2]]}
DC_RESULT = {"kind": "DC", "measurement_type": "ocv", "measurement_type_short": "OCV",
             "columns": [["time", "s"], ["voltage", "V"]], "rows": [[0.0, 0.1], [1.0, 0.2]]}


def test_do_job_runs_to_its_end_with_callbacks(ql, link, workstation, make_job):
    workstation.load_script({"job_script": {"events": [ROWS_EVENT, ROWS_EVENT], "status_events": True}})
    rows, done, statuses = [], [], []
    H = ql.QuavelLinkEventHandler
    link.set_event_handler(H.make_live_data_rows_event_handler(rows.append))
    link.set_event_handler(H.make_job_done_event_handler(done.append))
    link.set_event_handler(H.make_job_status_update_event_handler(lambda s, info: statuses.append(s)))
    job = make_job()
    error = link.do_job(job)
    assert isinstance(error, ql.ErrorObject) and not error
    assert job.was_successful()
    assert rows == [ROWS_EVENT["data"], ROWS_EVENT["data"]]
    assert wait_until(lambda: len(done) == 1)
    job_id = job.get_last_job_info().get_job_id()
    assert done[0].get_job_id() == job_id
    assert statuses == [ql.JobStatusEnum.RUNNING, ql.JobStatusEnum.FINISHED]
    info = link.get_job_info(job)
    assert isinstance(info, ql.JobInfo) and info.get_job_id() == job_id
    assert workstation.wait_for_request("/job/start")["job"]["type"] == "ocv"


def test_raising_callback_does_not_stop_the_job(ql, link, workstation, make_job, capfd):
    workstation.load_script({"job_script": {"events": [ROWS_EVENT] * 5}})
    calls = []

    def failing(rows):
        calls.append(rows)
        return 1 / 0

    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(failing))
    assert not link.do_job(make_job())
    assert len(calls) == 5
    assert "ZeroDivisionError" not in capfd.readouterr().err


def test_job_result_data(ql, link, workstation, make_job):
    workstation.load_script({"job_script": {"result_measurement": DC_RESULT}})
    job = make_job()
    assert not link.do_job(job)
    dataset = link.get_job_result_data(job)
    assert isinstance(dataset, ql.DcDataset), dataset
    assert dataset.get_row_count() == 2


def test_job_without_result_data(ql, link, workstation, make_job):
    job = make_job()
    assert not link.do_job(job)
    error = link.get_job_result_data(job)
    assert isinstance(error, ql.ErrorObject) and error


def test_refused_job_and_parameter_check(ql, link, workstation, make_job):
    workstation.load_script({"job_scripts": [{"refuse": "PARAMETER_MISSING"}]})
    job = make_job()
    error = link.do_job(job)
    assert error and error.get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_MISSING
    assert not job.was_successful()
    assert not link.check_job_parameters(job)
    workstation.load_script({"check_refuse": "PARAMETER_FORMAT_INVALID"})
    assert link.check_job_parameters(job).get_error_code_enum() == ql.ErrorCodeEnum.PARAMETER_FORMAT_INVALID


def test_job_calls_without_connection(ql, make_job):
    link = ql.QuavelLink("127.0.0.1")
    job = make_job()
    assert link.do_job(job).get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    assert job.get_last_job_info().get_status_detail() == ql.JobStatusDetailEnum.NOT_CONNECTED
    for call in (link.wait_for_job_to_finish, link.get_job_result_data, link.check_job_parameters, link.get_job_info):
        assert call(job).get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_NOT_ESTABLISHED
    for call in (link.do_job, link.wait_for_job_to_finish, link.get_job_result_data, link.get_job_info):
        with pytest.raises(TypeError):
            call(None)


def test_cancel_pending_operations_from_another_thread(ql, link, workstation, make_job, watchdog):
    workstation.load_script({"job_script": {"hold": True}})
    job = make_job()
    # A cancellation before the job is pending has nothing to end.
    canceller = ActWhenReady(lambda: workstation.wait_for_request("/job/start", timeout=30),
                             link.cancel_pending_operations)
    with watchdog():
        canceller.start()
        error = link.do_job(job)
        canceller.join()
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.STOPPED_MANUALLY
    assert link.is_connected()
    link.send_stop(ql.QueueStopModeEnum.QUEUE_STOP_MODE_FLUSH)


def _interrupt_main_when(ready):
    """Sends SIGINT to the main thread once ready() holds: a signal that comes before the call it
    is meant for would interrupt something else, or the whole test run."""
    return ActWhenReady(ready, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))


# The Ctrl-C test runs in a pytest process of its own that starts with Python's own SIGINT
# handler: a test run started with SIGINT ignored (a background job of a non-interactive shell
# is) would never see the signal, and the job the test holds would stall it until the watchdog
# ends the whole run. A hang there ends only that process.
_OWN_PROCESS = "QUAVEL_TEST_IN_OWN_PROCESS"
_RUN_WITH_DEFAULT_SIGINT = ("import signal, sys; signal.signal(signal.SIGINT, signal.default_int_handler); "
                            "import pytest; sys.exit(pytest.main(sys.argv[1:]))")


def _runs_here(request, modules):
    """True in the process started for this test. Anywhere else, runs the test in such a process
    (with the directories of `modules` on its path) and checks that it passed there."""
    if os.environ.get(_OWN_PROCESS) == request.node.nodeid:
        return True
    env = dict(os.environ)
    env[_OWN_PROCESS] = request.node.nodeid
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(m.__file__) for m in modules] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run([sys.executable, "-c", _RUN_WITH_DEFAULT_SIGINT, "-q", "-p", "no:cacheprovider",
                           request.node.nodeid], cwd=request.config.rootpath, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0 and "1 passed" in done.stdout, done.stdout + done.stderr
    return False


def test_ctrl_c_stops_do_job_and_wait(request, ql, testing, make_job):
    if not _runs_here(request, [ql, testing]):
        return
    link, workstation, watchdog = (request.getfixturevalue(name) for name in ("link", "workstation", "watchdog"))
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    # The RUNNING update follows the start reply on the wire: once the link has passed it on, the
    # job has its identifier.
    workstation.load_script({"job_script": {"hold": True, "status_events": True}})
    running = threading.Event()
    link.set_event_handler(ql.QuavelLinkEventHandler.make_job_status_update_event_handler(
        lambda status, info: running.set() if status == ql.JobStatusEnum.RUNNING else None))
    job = make_job()
    with watchdog():
        interrupter = _interrupt_main_when(lambda: running.wait(30))
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            link.do_job(job)
        interrupter.join()
        assert time.monotonic() - interrupter.acted_at < 5
        # The link goes on; the job still runs on the device.
        assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
        assert job.get_last_job_info().get_job_id()

        # The wait asks for the job list once it is ready to hear the job's end.
        interrupter = _interrupt_main_when(lambda: workstation.wait_for_request("/job/list", timeout=30))
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            link.wait_for_job_to_finish(job)
        interrupter.join()

        # Stopping the job on the device lets a wait end normally.
        stopper = threading.Timer(0.2, link.send_stop, args=(ql.QueueStopModeEnum.QUEUE_STOP_MODE_FLUSH,))
        stopper.start()
        error = link.wait_for_job_to_finish(job)
        stopper.join()
    assert error.get_error_code_enum() == ql.ErrorCodeEnum.STOPPED_MANUALLY


def test_dropped_connection_ends_a_running_job(ql, link, workstation, make_job, watchdog):
    workstation.load_script({"job_script": {"events": [ROWS_EVENT], "drop_after_events": True}})
    job = make_job()
    with watchdog():
        error = link.do_job(job)
    assert error
    assert job.get_last_job_info().get_status_detail() == ql.JobStatusDetailEnum.CONNECTION_LOSS


@pytest.mark.parametrize("mode", ["garbage", "oversized", "truncated_close"])
def test_broken_frame_mid_job_ends_do_job_at_once(ql, workstation, make_job, watchdog, mode):
    """The device breaks the protocol and then holds the socket without a word."""
    workstation.load_script({"job_script": {"events": [ROWS_EVENT], "hold": True}})
    workstation.faults.arm({"at": "live_data", "mode": mode})
    seen = []
    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    link.set_request_timeout(20.0)
    link.set_connection_status_callback(seen.append)
    assert not link.connect()
    job = make_job()
    with watchdog():
        started = time.monotonic()
        error = link.do_job(job)
        elapsed = time.monotonic() - started
        assert error.get_error_code_enum() == ql.ErrorCodeEnum.CONNECTION_WAS_CLOSED
        # Long before a keep-alive would notice anything.
        assert elapsed < 15
        assert job.get_last_job_info().get_status_detail() == ql.JobStatusDetailEnum.CONNECTION_LOSS
        assert wait_until(lambda: ql.QuavelLinkConnectionStatusEnum.DISCONNECTED in seen)
        assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.DISCONNECTED
        assert seen.count(ql.QuavelLinkConnectionStatusEnum.DISCONNECTED) == 1
        # The same link connects again without a disconnect first.
        assert not link.connect()
        assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
        link.disconnect()


def test_job_calls_from_a_callback_are_refused(ql, link, workstation, make_job, watchdog):
    """A callback runs on the link's I/O thread, which alone could deliver the job's end."""
    results = []
    job = make_job()

    def callback(rows):
        results.append(link.do_job(job))
        results.append(link.wait_for_job_to_finish(job))

    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(callback))
    with watchdog():
        workstation.push({"type": "EVENT", "event": ROWS_EVENT})
        assert wait_until(lambda: len(results) == 2, timeout=10)
    assert all(isinstance(r, ql.ErrorObject) and r for r in results)
    assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)


def test_do_job_from_another_thread(ql, link, workstation, make_job, watchdog):
    workstation.load_script({"job_script": {"events": [ROWS_EVENT]}})
    results = []
    with watchdog():
        worker = threading.Thread(target=lambda: results.append(link.do_job(make_job())))
        worker.start()
        worker.join(30)
    assert len(results) == 1 and not results[0]


@pytest.mark.parametrize("ends", ["while_waiting", "before_the_wait"])
def test_wait_after_an_interrupted_do_job_records_how_the_job_ended(ql, link, workstation, make_job, watchdog,
                                                                    ends):
    """do_job gives up on a job that goes on running on the device; a later wait that sees the
    job end leaves the job saying so, and its result downloads."""
    workstation.load_script({"job_script": {"status_events": True, "run_ms": 1500, "result_measurement": DC_RESULT}})
    running = threading.Event()
    link.set_event_handler(ql.QuavelLinkEventHandler.make_job_status_update_event_handler(
        lambda status, info: running.set() if status == ql.JobStatusEnum.RUNNING else None))
    job = make_job()
    with watchdog():
        canceller = ActWhenReady(lambda: running.wait(30), link.cancel_pending_operations)
        canceller.start()
        assert link.do_job(job).get_error_code_enum() == ql.ErrorCodeEnum.STOPPED_MANUALLY
        canceller.join()
        assert job.get_last_job_info().get_status() == ql.JobStatusEnum.FAILED
        assert not job.was_successful()
        job_id = job.get_last_job_info().get_job_id()
        if ends == "before_the_wait":
            workstation.wait_for(lambda: workstation.jobs[job_id]["status"] == "FINISHED", timeout=30)
        error = link.wait_for_job_to_finish(job)
    assert isinstance(error, ql.ErrorObject) and not error, str(error)
    info = job.get_last_job_info()
    assert (info.get_job_id(), info.get_status(), info.get_status_detail()) == (
        job_id, ql.JobStatusEnum.FINISHED, ql.JobStatusDetailEnum.RUN_TO_COMPLETION)
    assert job.was_successful()
    assert isinstance(link.get_job_result_data(job), ql.DcDataset)


def test_ctrl_c_abandons_a_connect_that_gets_no_answer(request, ql, testing, watchdog):
    """A device that accepts the connection and never answers the upgrade (hung or frozen)."""
    if not _runs_here(request, [ql, testing]):
        return
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    import socket

    accepted = []
    with socket.create_server(("127.0.0.1", 0)) as silent:
        port = silent.getsockname()[1]

        def accept_and_say_nothing():
            connection, _ = silent.accept()
            accepted.append(connection)

        acceptor = threading.Thread(target=accept_and_say_nothing, daemon=True)
        acceptor.start()
        link = ql.QuavelLink("127.0.0.1", str(port))
        with watchdog():
            interrupter = _interrupt_main_when(lambda: (acceptor.join(30), time.sleep(0.2)))
            interrupter.start()
            with pytest.raises(KeyboardInterrupt):
                link.connect()
            interrupter.join()
            assert time.monotonic() - interrupter.acted_at < 2
            assert link.get_connection_status() == ql.QuavelLinkConnectionStatusEnum.DISCONNECTED
            for connection in accepted:
                connection.close()

            # The same link connects to a device that answers.
            workstation = request.getfixturevalue("workstation")
            link.set_destination_host("127.0.0.1", str(workstation.ws_port))
            assert not link.connect()
            assert isinstance(link.get_workstation_status(), ql.WorkstationStatus)
            link.disconnect()
