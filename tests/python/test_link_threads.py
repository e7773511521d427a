"""One link used from many Python threads at once: jobs with live rows and result downloads, a
calibration job read from another thread, queries, resources, cancellations, handler changes
and connect/disconnect cycles, all overlapping. Every call must end within its bound with a
result or with an error that an overlapping cancel or disconnect explains; nothing may crash or
hang, and no thread may stay behind."""

import os
import random
import threading
import time

from test_link import wait_until

RUN_FOR = 10.0
# What one call may take on a loaded machine; far above what any takes here.
CALL_BOUND = 30.0

LIVE_HEADER = {
    "measurement_type": "Open Circuit Voltage",
    "measurement_type_short": "OCV",
    "columns": {"dimensions": ["time", "voltage"], "units": ["s", "V"]},
}
ROWS = [[[0.0, 0.1]], [[1.0, 0.2]], [[2.0, 0.3]]]
DC_RESULT = {"kind": "DC", "measurement_type": "ocv", "measurement_type_short": "OCV",
             "columns": [["time", "s"], ["voltage", "V"]], "rows": [[0.0, 0.1], [1.0, 0.2]]}


def job_script():
    events = [{"type": "LIVE_DATA_HEADER", "header": LIVE_HEADER}]
    events += [{"type": "LIVE_DATA_ROWS", "data": rows} for rows in ROWS]
    events += [{"type": "LIVE_DATA_FINISHED"}]
    return {"job_script": {"events": events, "run_ms": 20, "result_measurement": DC_RESULT}}


def native_threads():
    return len(os.listdir("/proc/self/task"))


class Caller:
    """One calling thread: the call it is in and since when, for the watchdog, and what went
    wrong."""

    def __init__(self, ql, name):
        self.name = name
        self.current = None
        self.started = None
        self.calls = 0
        self.successes = 0
        self.unexpected = []
        E = ql.ErrorCodeEnum
        self.ql = ql
        self.overlap = {E.CONNECTION_NOT_ESTABLISHED, E.CONNECTION_BROKEN, E.CONNECTION_WAS_CLOSED,
                        E.STOPPED_MANUALLY}

    def call(self, what, f, *args):
        self.current, self.started = what, time.monotonic()
        try:
            return f(*args)
        finally:
            self.started = None
            self.calls += 1

    def check(self, what, result, *also_allowed):
        """A result that is no error counts as a success; an error must be one the overlap explains."""
        if not isinstance(result, self.ql.ErrorObject):
            self.successes += 1
            return True
        if not result:
            self.successes += 1
            return True
        code = result.get_error_code_enum()
        if code not in self.overlap and code not in also_allowed:
            self.unexpected.append(f"{what} -> {code!r} {result}")
        return False

    def overdue(self):
        started = self.started
        if started is not None and time.monotonic() - started > CALL_BOUND:
            return f"{self.name} has been in {self.current} for {time.monotonic() - started:.1f} s"
        return None


def test_overlapping_calls_end_in_time_with_a_result_or_the_overlaps_error(ql, workstation, make_job, watchdog):
    E = ql.ErrorCodeEnum
    H = ql.QuavelLinkEventHandler
    workstation.load_script(job_script())
    threads_before = native_threads()
    stop = threading.Event()
    counts = {"rows": 0, "status": 0, "datasets": 0}
    count_lock = threading.Lock()

    def count(key, n=1):
        with count_lock:
            counts[key] += n

    link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
    link.set_request_timeout(CALL_BOUND)
    rows_handler = H.make_live_data_rows_event_handler(lambda rows: count("rows", len(rows)))
    link.set_event_handler(rows_handler)
    link.set_connection_status_callback(lambda status: count("status"))
    assert not link.connect()
    calibration_job = ql.calibration.GetCalibrationDataJob("gain", "MAIN:1", [0])

    def jobs(c):
        job = make_job()
        if not c.check("do_job", c.call("do_job", link.do_job, job)):
            return
        data = c.call("get_job_result_data", link.get_job_result_data, job)
        if c.check("get_job_result_data", data):
            assert isinstance(data, ql.DcDataset) and data.get_row_count() == 2
            count("datasets")
        c.check("wait_for_job_to_finish", c.call("wait_for_job_to_finish", link.wait_for_job_to_finish, job))
        c.check("get_job_info", c.call("get_job_info", link.get_job_info, job))

    def calibration(c):
        c.check("do_job(calibration)", c.call("do_job(calibration)", link.do_job, calibration_job))

    def calibration_reader(c):
        # Reads the result while the other thread's runs write it.
        kind = c.call("get_calibration_data_type", calibration_job.get_calibration_data_type)
        value = calibration_job.get_float_data()
        if kind == ql.CalibrationDataTypeEnum.FLOAT and value != 1.0:
            c.unexpected.append(f"calibration value {value}")
        calibration_job.get_float_vector_data()
        calibration_job.get_last_job_info()
        c.successes += 1
        time.sleep(0.002)

    def queries(c):
        # Now and then connects when it finds the link down: connects overlap connects.
        if not c.call("is_connected", link.is_connected) and random.random() < 0.125:
            c.check("connect", c.call("connect", link.connect), E.ALREADY_CONNECTED)
        for name in ("get_job_info_list", "get_workstation_info", "get_workstation_status",
                     "get_own_connection_info", "get_ecw_connection_list", "get_settings"):
            c.check(name, c.call(name, getattr(link, name)))
        update = ql.SettingsSet()
        update["led_brightness"] = ql.Setting(40)
        c.call("update_settings", link.update_settings, update)
        if not update["led_brightness"].successfully_updated():
            c.check("update_settings", update["led_brightness"].get_update_failure_reason())
        c.check("check_job_parameters", c.call("check_job_parameters", link.check_job_parameters, make_job()))

    def resources(c):
        resource = c.call("create_resource", link.create_resource, ql.ResourceTypeEnum.WAVE, "w")
        if not c.check("create_resource", resource) or not resource.is_valid():
            return
        c.check("append_to_resource", c.call("append_to_resource", link.append_to_resource, resource, b"x" * 3000))
        c.check("retrieve_resource", c.call("retrieve_resource", link.retrieve_resource, resource))
        c.check("get_updated_resource_info", c.call("get_updated_resource_info", link.get_updated_resource_info, resource))
        c.check("get_available_resources",
                c.call("get_available_resources", link.get_available_resources, ql.ResourceTypeEnum.WAVE))
        # An earlier attempt may have gone through before its reply was lost.
        c.check("delete_resource", c.call("delete_resource", link.delete_resource, resource), E.ID_NOT_FOUND)

    def cancels(c):
        time.sleep(random.uniform(0, 0.15))
        c.call("cancel_pending_operations", link.cancel_pending_operations)
        c.call("get_connection_status", link.get_connection_status)

    def cycles(c):
        c.check("connect", c.call("connect", link.connect), E.ALREADY_CONNECTED)
        time.sleep(random.uniform(0, 0.4))
        c.call("disconnect", link.disconnect)
        time.sleep(random.uniform(0, 0.03))

    def settings(c):
        c.call("clear_event_handler", link.clear_event_handler, rows_handler)
        c.call("set_event_handler", link.set_event_handler, rows_handler)
        c.call("set_request_timeout", link.set_request_timeout, CALL_BOUND)
        c.call("set_connection_status_callback", link.set_connection_status_callback, lambda status: count("status"))
        link.set_flag(ql.QuavelLinkConnectionFlags.SKIP_SSL_HOSTNAME_MATCHING)
        link.clear_flag(ql.QuavelLinkConnectionFlags.SKIP_SSL_HOSTNAME_MATCHING)
        link.test_flag(ql.QuavelLinkConnectionFlags.USE_SSL)
        link.ssl_get_last_verification_result()
        c.call("send_stop", link.send_stop, ql.QueueStopModeEnum.QUEUE_STOP_MODE_CONTINUE)
        time.sleep(random.uniform(0, 0.05))

    bodies = [jobs, calibration, calibration_reader, queries, resources, cancels, cycles, settings]
    callers = [Caller(ql, body.__name__) for body in bodies]

    def run(body, caller):
        try:
            while not stop.is_set():
                before = caller.successes
                body(caller)
                if caller.successes == before:
                    time.sleep(0.005)  # without a connection every call fails at once
        except Exception as e:  # noqa: BLE001 - reported with the thread's name below
            caller.unexpected.append(f"exception: {e!r}")

    workers = [threading.Thread(target=run, args=(body, caller), name=caller.name)
               for body, caller in zip(bodies, callers)]
    # A call stuck for good shows as every thread's traceback instead of a stalled run.
    with watchdog(RUN_FOR + 3 * CALL_BOUND):
        for worker in workers:
            worker.start()
        until = time.monotonic() + RUN_FOR
        while any(worker.is_alive() for worker in workers):
            if time.monotonic() >= until:
                stop.set()
            late = [text for text in (c.overdue() for c in callers) if text]
            assert not late, late
            time.sleep(0.05)
        for worker in workers:
            worker.join()

        problems = [f"{c.name}: {text}" for c in callers for text in c.unexpected]
        assert not problems, problems[:20]
        for c in callers:
            assert c.calls > 0, c.name
        print(", ".join(f"{c.name}: {c.calls} calls, {c.successes} successes" for c in callers), counts)

        # After the storm the link works as before, live rows and the result's download included.
        link.set_event_handler(rows_handler)
        link.disconnect()
        assert not link.connect()
        workstation.wait_for_connections(1, timeout=30)
        with count_lock:
            rows_before = counts["rows"]
        job = make_job()
        assert not link.do_job(job)
        assert wait_until(lambda: counts["rows"] - rows_before == 3)
        assert isinstance(link.get_job_result_data(job), ql.DcDataset)
        assert not link.do_job(calibration_job)
        assert calibration_job.get_float_data() == 1.0
        link.disconnect()
        del link

    # No thread of any session is left, and the workstation has seen every connection go.
    assert wait_until(lambda: native_threads() <= threads_before), (native_threads(), threads_before)
    assert wait_until(lambda: not workstation.connections)
