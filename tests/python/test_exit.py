"""The interpreter's exit, in whatever state the link's users leave it, ends the process with the
script's own exit status: never an abort, a hang or a fatal error.

At finalization the interpreter ends every daemon thread that takes its lock again; a thread
coming back from a call that released the lock must go without running into a destructor that
may not throw. Each row of the table is a child process whose daemon threads are inside calls
(or whose I/O threads are inside callbacks) when its main thread ends one way or another. The
children run in parallel against one simulated workstation."""

import concurrent.futures
import importlib.util
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
FIXTURE = ROOT / "tests" / "fixtures" / "measurement_files" / "version4.xml"

# What an exit may take; an exit stuck for good is killed at twice this.
EXIT_BOUND = 30.0

# The child: state (what its daemon threads do) x way (how its main thread ends). The main thread
# ends only once every thread is inside its call, so the exit meets them there.
CHILD_SCRIPT = r'''
import os, resource, sys, threading, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # an abort is a finding here, not a core file
ws_port, silent_port, udp_port, fixture, state, way, n_links, n_threads = sys.argv[1:9]
n_links, n_threads = int(n_links), int(n_threads)
import _quavel_link as ql

BODIES = {
    "idle": ["idle"], "unconnected": ["idle"], "do_job": ["job"], "wait": ["wait"],
    "download": ["download"], "connect": ["connect"], "cycle": ["cycle"], "cancel_loop": ["job", "cancel"],
    "jobs": ["jobs"], "callback": ["job"], "import": ["import"], "discovery": ["discovery"],
    "mixed": ["idle", "job", "wait", "download", "connect", "cycle", "cancel", "import"],
}[state]
SLOW_CALLBACK = state in ("callback", "mixed")

entered = threading.Semaphore(0)
rows_seen = threading.Event()
callback_inside = threading.Event()
callback_raised = threading.Event()


def rows(data):
    rows_seen.set()
    if way == "exit_in_callback" and not callback_raised.is_set():
        callback_raised.set()
        sys.exit(5)
    if SLOW_CALLBACK:
        callback_inside.set()
        time.sleep(0.2)  # less than the rows' interval: callbacks do not pile up


def long_job():
    job = ql.meas.OcvJob(30.0, 4.0)  # rows every 0.25 s
    # Children share the workstation: their jobs must not queue behind each other's.
    job.set_job_options(ql.JobOptions(bypass_queue=True))
    return job


def connected_link():
    link = ql.QuavelLink("127.0.0.1", ws_port)
    link.set_request_timeout(20.0)
    link.set_event_handler(ql.QuavelLinkEventHandler.make_live_data_rows_event_handler(rows))
    link.set_connection_status_callback(lambda status: None)
    if state != "unconnected":
        error = link.connect()
        assert not error, str(error)
    return link


links = [connected_link() for _ in range(n_links)]
finished = {}
if "download" in BODIES:
    for link in links:
        job = ql.meas.OcvJob(0.3, 1000.0)
        job.set_job_options(ql.JobOptions(bypass_queue=True))
        error = link.do_job(job)
        assert not error, str(error)
        finished[id(link)] = job


def body_idle(link):
    entered.release()
    while True:
        link.get_connection_status()
        link.is_connected()
        link.get_workstation_status()


def body_job(link):
    job = long_job()
    entered.release()
    link.do_job(job)
    while True:  # ended early by a cancel or a disconnect: wait again
        link.wait_for_job_to_finish(job)


def body_jobs(link):
    entered.release()
    while True:  # short jobs back to back: their calls come back now and then
        job = ql.meas.OcvJob(0.25, 20.0)
        job.set_job_options(ql.JobOptions(bypass_queue=True))
        link.do_job(job)
        link.get_job_result_data(job)


def body_wait(link):
    job = long_job()
    threading.Thread(target=link.do_job, args=(job,), daemon=True).start()
    rows_seen.wait()
    entered.release()
    while True:
        link.wait_for_job_to_finish(job)


def body_download(link):
    job = finished[id(link)]
    entered.release()
    while True:
        link.get_job_result_data(job)


silent_links = []


def body_connect(link):
    silent = ql.QuavelLink("127.0.0.1", silent_port)
    silent_links.append(silent)
    entered.release()
    while True:
        silent.connect()


def body_cycle(link):
    entered.release()
    while True:
        link.connect()
        link.disconnect()


def body_cancel(link):
    entered.release()
    while True:
        link.cancel_pending_operations()
        link.get_connection_status()


def body_import(link):
    importer = ql.xml.QXmlImporter()
    entered.release()
    while True:
        importer.import_from_file_as_measurement(fixture)


def body_discovery(link):
    import _quavel_link_testing
    scanner = _quavel_link_testing.aimed_discovery(100, int(udp_port))
    entered.release()
    while True:
        scanner.discover()


for i in range(n_threads):
    body = globals()["body_" + BODIES[i % len(BODIES)]]
    threading.Thread(target=body, args=(links[i % n_links],), daemon=True).start()


def ready(what, wait):
    if not wait():
        print(f"child: never ready: {what}", file=sys.stderr, flush=True)
        os._exit(90)


ready("threads", lambda: all(entered.acquire(timeout=20) for _ in range(n_threads)))
if {"job", "wait"} & set(BODIES) or way == "exit_in_callback":
    ready("live rows", lambda: rows_seen.wait(20))
if SLOW_CALLBACK:
    ready("callback", lambda: callback_inside.wait(20))
if way == "exit_in_callback":
    ready("exit in the callback", lambda: callback_raised.wait(20))
time.sleep(0.3)  # from "about to call" to inside the call's wait

if way == "exit7":
    sys.exit(7)
if way == "raise":
    raise RuntimeError("the script ends with an uncaught exception")
if way == "disconnect":
    for link in links + silent_links:
        link.disconnect()
if way == "cancel":  # the waiting calls return while the interpreter finalizes
    for link in links + silent_links:
        link.cancel_pending_operations()
if way == "os_exit":
    os._exit(3)
'''

# The smallest case: no workstation, a daemon thread inside an idle call while the main returns.
MINIMAL_SCRIPT = r'''
import resource, threading, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
import _quavel_link as ql

def loop():
    while True:
        ql.QuavelLink("127.0.0.1", "1").get_connection_status()

threading.Thread(target=loop, daemon=True).start()
time.sleep(0.2)
'''

EXPECTED_STATUS = {"end": 0, "exit7": 7, "raise": 1, "disconnect": 0, "exit_in_callback": 0, "cancel": 0,
                   "os_exit": 3}

# (state, way, links, threads). The os._exit rows are controls: they never finalize.
ROWS = [
    ("idle", "end", 1, 4),
    ("idle", "exit7", 1, 4),
    ("idle", "raise", 1, 4),
    ("idle", "disconnect", 1, 4),
    ("idle", "end", 3, 12),
    ("idle", "os_exit", 1, 4),
    ("unconnected", "end", 2, 6),
    ("unconnected", "exit7", 2, 6),
    ("do_job", "end", 1, 4),
    ("do_job", "exit7", 1, 4),
    ("do_job", "raise", 1, 4),
    ("do_job", "disconnect", 1, 4),
    ("do_job", "exit_in_callback", 1, 4),
    ("do_job", "cancel", 2, 6),
    ("do_job", "end", 3, 6),
    ("jobs", "end", 1, 8),
    ("jobs", "exit7", 2, 8),
    ("jobs", "cancel", 2, 8),
    ("wait", "end", 1, 4),
    ("wait", "exit7", 2, 4),
    ("wait", "disconnect", 1, 4),
    ("wait", "cancel", 1, 4),
    ("download", "end", 1, 4),
    ("download", "raise", 2, 6),
    ("download", "disconnect", 1, 4),
    ("connect", "end", 1, 4),
    ("connect", "exit7", 2, 6),
    ("connect", "raise", 1, 4),
    ("connect", "disconnect", 1, 4),
    ("connect", "cancel", 1, 4),
    ("connect", "os_exit", 1, 4),
    ("cycle", "end", 1, 4),
    ("cycle", "exit7", 2, 6),
    ("cycle", "disconnect", 1, 4),
    ("cancel_loop", "end", 1, 4),
    ("cancel_loop", "raise", 2, 6),
    ("callback", "end", 1, 1),
    ("callback", "exit7", 2, 2),
    ("callback", "raise", 1, 1),
    ("callback", "disconnect", 1, 2),
    ("callback", "exit_in_callback", 1, 1),
    ("import", "end", 1, 4),
    ("import", "exit7", 1, 4),
    ("discovery", "end", 1, 4),
    ("discovery", "raise", 1, 4),
    ("mixed", "end", 3, 12),
    ("mixed", "exit7", 3, 12),
    ("mixed", "raise", 3, 12),
    ("mixed", "disconnect", 3, 12),
    ("mixed", "exit_in_callback", 3, 12),
    ("mixed", "cancel", 3, 12),
]


def row_id(row):
    state, way, links, threads = row
    return f"{state}-{way}-{links}x{threads}"


def needs_testing_module(row):
    return row[0] == "discovery"


def has_testing_module():
    return importlib.util.find_spec("_quavel_link_testing") is not None


class SilentListener:
    """Accepts TCP connections and never answers the WebSocket upgrade: a connect stays in its
    wait for the upgrade."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0), backlog=256)
        self.port = self.server.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.server.close()
        for conn in self.held:
            conn.close()


def child_env(ql):
    """The environment in which a child imports the module this run tests."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(ql.__file__).parent), *filter(None, [env.get("PYTHONPATH")])])
    return env


def run_child(env, args, script):
    start = time.monotonic()
    try:
        done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                              timeout=2 * EXIT_BOUND, env=env)
        return done.returncode, done.stderr, time.monotonic() - start
    except subprocess.TimeoutExpired as e:
        stderr = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
        return None, stderr, time.monotonic() - start


def problems(outcome, expected):
    status, stderr, seconds = outcome
    found = []
    if status is None:
        found.append(f"still running after {seconds:.0f} s, killed")
    elif status < 0:
        found.append(f"killed by signal {-status}, expected exit status {expected}")
    elif status != expected:
        found.append(f"exit status {status}, expected {expected}")
    for text in ("terminate called", "Fatal Python error"):
        if text in stderr:
            found.append(f"{text!r} on stderr")
    if seconds >= EXIT_BOUND:
        found.append(f"took {seconds:.1f} s")
    return found


def report(outcome, found):
    return "; ".join(found) + f" (after {outcome[2]:.1f} s)\n--- stderr, the end ---\n" + outcome[1][-3000:]


@pytest.fixture(scope="module")
def outcomes(ql):
    """Starts every row's child at once and hands out their futures by row id."""
    from sim import SimulatedWorkstation

    env = child_env(ql)
    silent = SilentListener()
    with SimulatedWorkstation(dc_cell=True) as ws, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(4, min(12, 2 * (os.cpu_count() or 2)))) as pool:
        futures = {}
        for row in ROWS:
            if needs_testing_module(row) and not has_testing_module():
                continue
            state, way, links, threads = row
            args = [ws.ws_port, silent.port, ws.udp_port, FIXTURE, state, way, links, threads]
            futures[row_id(row)] = pool.submit(run_child, env, args, CHILD_SCRIPT)
        yield futures
    silent.close()


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_exit_ends_with_the_scripts_own_status(outcomes, row):
    if row_id(row) not in outcomes:
        pytest.skip("the test build's _quavel_link_testing module is not on the path")
    outcome = outcomes[row_id(row)].result()
    found = problems(outcome, EXPECTED_STATUS[row[1]])
    assert not found, report(outcome, found)


def test_daemon_thread_in_an_idle_call_without_a_workstation(ql):
    runs = 20
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(runs, 2 * (os.cpu_count() or 2))) as pool:
        results = list(pool.map(lambda _: run_child(child_env(ql), [], MINIMAL_SCRIPT), range(runs)))
    failed = [report(outcome, found) for outcome in results if (found := problems(outcome, 0))]
    assert not failed, f"{len(failed)} of {runs} runs failed; the first:\n{failed[0]}"


# What the exit must leave alone: threads that have used the library keep the locks they hold
# only as long as their own code does, idle links stay usable, and threads blocked elsewhere cost
# the exit nothing. Each script prints "done" last, from code that runs after the module's exit
# handler (an exit handler registered before the import, or logging's own), unless noted.
# A lock that an exit handler registered before the import (so run after the module's) takes.
LOCK_TAKEN_LAST = r'''
import atexit, sys, threading, time
lock = threading.Lock()
atexit.register(lambda: print("done" if lock.acquire(timeout=5) else "lock leaked", flush=True))
import _quavel_link as ql
'''

LEFT_ALONE_SCRIPTS = {
    # Threads that poll the library and log what they get; logging's exit handler, registered
    # first, runs last and takes every handler's lock.
    "logging_from_polling_threads": r'''
import logging, os, sys, threading, time
# Made first, so closed last: after the stream handler, whose lock the exit takes.
done = type("Done", (logging.Handler,), {"emit": lambda self, record: None,
                                          "close": lambda self: print("done", flush=True)})()
root = logging.getLogger()
root.addHandler(logging.StreamHandler(open(os.devnull, "w")))
root.setLevel(logging.INFO)
import _quavel_link as ql

def poll():
    link = ql.QuavelLink("127.0.0.1", "1")
    while True:
        logging.getLogger("poll").info("status %s", link.get_connection_status())

for _ in range(8):
    threading.Thread(target=poll, daemon=True).start()
time.sleep(0.3)
''',
    # A thread that has called the library spends its time under a logging handler's lock.
    "logging_lock_held_while_busy": r'''
import logging, sys, threading, time
# Made first, so closed last: after the busy handler below, whose lock the exit takes.
done = type("Done", (logging.Handler,), {"emit": lambda self, record: None,
                                          "close": lambda self: print("done", flush=True)})()
import _quavel_link as ql
fixture = sys.argv[2]

class Busy(logging.Handler):
    def emit(self, record):
        for _ in range(100000):  # most of the thread's time goes by under the handler's lock
            len(record.msg)

log = logging.getLogger("busy")
log.addHandler(Busy())
log.propagate = False
started = threading.Event()

def body():
    ql.xml.QXmlImporter().import_from_file_as_measurement(fixture)
    started.set()
    while True:
        log.warning("tick")

threading.Thread(target=body, daemon=True).start()
started.wait(20)
time.sleep(0.2)
''',
    # A lock released in a finally after a wait outside the library.
    "lock_released_after_a_sleep": LOCK_TAKEN_LAST + r'''
inside = threading.Event()

def worker():
    ql.QuavelLink("127.0.0.1", "1").get_connection_status()
    while True:
        lock.acquire()
        try:
            inside.set()
            time.sleep(0.3)
        finally:
            lock.release()
        # Out of the lock for a moment: a worker that takes it straight back would keep it from
        # the exit handler's waiting acquire, with or without the library.
        time.sleep(0.05)

threading.Thread(target=worker, daemon=True).start()
inside.wait(20)
time.sleep(0.05)
''',
    # A call that nothing at the exit ends (an identification with its own time-out), made under
    # a lock.
    "lock_held_around_a_long_call": LOCK_TAKEN_LAST + r'''
silent_port = sys.argv[3]
inside = threading.Event()

def worker():
    link = ql.QuavelLink("127.0.0.1", silent_port)
    while True:
        with lock:
            inside.set()
            link.id(1.0)

threading.Thread(target=worker, daemon=True).start()
inside.wait(20)
time.sleep(0.2)
''',
    # Clean-up that calls the library, under a lock that a later exit handler takes.
    "library_called_in_clean_up": LOCK_TAKEN_LAST + r'''
inside = threading.Event()

def worker():
    link = ql.QuavelLink("127.0.0.1", "1")
    with lock:
        inside.set()
        try:
            while True:
                link.get_workstation_status()
        finally:
            link.get_connection_status()

threading.Thread(target=worker, daemon=True).start()
inside.wait(20)
time.sleep(0.1)
''',
    # An exit handler registered before the import still finds an idle link connected.
    "idle_link_in_an_earlier_exit_handler": r'''
import atexit, sys
ws_port = sys.argv[1]
state = {}

def last_words():
    info = state["link"].get_workstation_status()
    print("done" if type(info).__name__ == "WorkstationStatus" else f"failed: {info}", flush=True)

atexit.register(last_words)
import _quavel_link as ql
link = ql.QuavelLink("127.0.0.1", ws_port)
link.set_request_timeout(20.0)
error = link.connect()
assert not error, str(error)
state["link"] = link
''',
}


def run_left_alone(ql, script, args):
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=EXIT_BOUND, env=child_env(ql))
    assert "terminate called" not in done.stderr and "Fatal Python error" not in done.stderr, done.stderr[-3000:]
    return done


@pytest.mark.parametrize("name", sorted(LEFT_ALONE_SCRIPTS))
def test_exit_leaves_alone_what_runs_after_it(ql, workstation, name):
    silent = SilentListener()
    try:
        done = run_left_alone(ql, LEFT_ALONE_SCRIPTS[name], [workstation.ws_port, FIXTURE, silent.port])
    finally:
        silent.close()
    assert done.returncode == 0 and done.stdout.strip().endswith("done"), done.stdout + done.stderr[-3000:]


# Idle daemon workers that called the library, blocked in a queue when the script ends. It prints
# when its last line has run; the exit takes what the same script takes without the library.
BLOCKED_WORKERS_SCRIPT = r'''
import queue, sys, threading, time
use_library = sys.argv[1] == "library"
if use_library:
    import _quavel_link as ql
fixture = sys.argv[2]
work, finished = queue.Queue(), queue.Queue()

def worker():
    while True:
        work.get()
        if use_library:
            ql.xml.QXmlImporter().import_from_file_as_measurement(fixture)
        finished.put(None)

for _ in range(4):
    threading.Thread(target=worker, daemon=True).start()
for _ in range(4):
    work.put(None)
for _ in range(4):
    finished.get(timeout=20)
print(time.monotonic(), flush=True)
'''


def test_exit_costs_threads_blocked_elsewhere_nothing(ql):
    def exit_seconds(mode):
        done = run_left_alone(ql, BLOCKED_WORKERS_SCRIPT, [mode, FIXTURE])
        ended = time.monotonic()
        assert done.returncode == 0, done.stderr[-3000:]
        return ended - float(done.stdout.split()[-1])

    without = min(exit_seconds("plain") for _ in range(2))
    with_library = min(exit_seconds("library") for _ in range(2))
    assert with_library < without + 0.3, f"{with_library:.2f} s with the library, {without:.2f} s without"


# Daemon threads in bindings that never give up the interpreter lock but run Python code inside
# pybind11's frames: enumerations converted both ways, an element tree built by the standard
# library.
IN_BINDING_CODE_SCRIPTS = {
    "enum_conversions": r'''
import resource, threading, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
import _quavel_link as ql

def loop():
    while True:
        ql.Resource.from_id(ql.ResourceTypeEnum.WAVE, "x").get_type()

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.2)
''',
    "element_tree": r'''
import resource, sys, threading, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
import _quavel_link as ql
measurement = ql.xml.QXmlImporter().import_from_file_as_measurement(sys.argv[1]).object
exporter = ql.xml.QXmlExporter()

def loop():
    while True:
        exporter.get_xml_element_tree(measurement)

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.2)
''',
}


@pytest.mark.parametrize("name", sorted(IN_BINDING_CODE_SCRIPTS))
def test_daemon_threads_in_bindings_running_python_code(ql, name):
    runs = 10
    with concurrent.futures.ThreadPoolExecutor(max_workers=runs) as pool:
        results = list(pool.map(lambda _: run_child(child_env(ql), [FIXTURE], IN_BINDING_CODE_SCRIPTS[name]),
                                range(runs)))
    failed = [report(outcome, found) for outcome in results if (found := problems(outcome, 0))]
    assert not failed, f"{len(failed)} of {runs} runs failed; the first:\n{failed[0]}"
