"""The workstation's job runner: "/job/start", "/job/check_parameters" and the effect of "/stop".

A started job is answered with a success reply carrying its job information, then runs as its
script says: events sent to the starting connection, then one "JOB_DONE" message with "job_info"
and, when scripted, "result". Jobs run one at a time in start order; "bypass_queue" skips the
queue. Every job appears in "/job/list" and "/job/info" (PENDING, RUNNING, then its end state).

A job script (the {"job_script": SPEC} command or script key applies to every start; the
{"job_scripts": [SPEC, ...]} form is consumed one per start before the default is used):
    "refuse":            an error object (wire form) or an error-code name: the start fails with it
    "events":            [EVENT, ...] inner event objects such as {"type": "LIVE_DATA_ROWS", "data": [[1, 2]]};
                         "job_info" (the job's current information) is added when absent, and the
                         text "$JOB_ID" anywhere in an event becomes the job's identifier
    "event_delay_ms":    pause before each event
    "run_ms":            pause between the last event and the job-done message
    "hold":              true: run until "/stop" ends the job
    "final":             members merged into the final job information (default FINISHED,
                         RUN_TO_COMPLETION, no error)
    "result":            the job-done message's "result" member
    "result_measurement": a measurement (see `sim.job_results`) kept as the job's JOB_RESULT
                         resource when the job ends, unless it ran with "discard_result_data"
    "done_before_reply": true: the job-done message goes out before the start reply
    "drop_after_events": true: abort the connection after the events instead of finishing
    "status_events":     true: a JOB_STATUS_UPDATE event at RUNNING and at the end
    "echo_job":          false: the job information leaves out the job's "parameters" and
                         "stop_conditions", which it otherwise carries as they were started, as a
                         workstation describes its jobs
    "drop_after_done_ms": abort the connection this long after the job-done message (a reboot)
    "keep_rows_sent":    true: a job ended by "/stop" keeps as its result the rows of the DC
                         "result_measurement" that its LIVE_DATA_ROWS events have sent (none: no result)
Control, query and calibration job types get their parameters checked and their result from
`sim.control_jobs` unless the script refuses the start or gives a "result" itself.
Without a script, the impedance job types run as `sim.eis_jobs` describes, and on a workstation
made with ``dc_cell=True`` the DC measurement job types as `sim.dc_jobs` describes.
"/job/check_parameters" answers success, or the failure set with {"check_refuse": ERROR}, or (with
``dc_cell``) the refusal that a start of that DC job would meet.
"""

from __future__ import annotations

import asyncio
import copy
import datetime
import uuid
from typing import Any

from . import dc_jobs, eis_jobs
from . import protocol as P


def _now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _as_error(spec: Any) -> dict:
    if isinstance(spec, str):
        return P.error(spec, "error " + spec)
    return dict(spec)


def _substitute(value: Any, job_id: str) -> Any:
    if isinstance(value, str):
        return value.replace("$JOB_ID", job_id)
    if isinstance(value, list):
        return [_substitute(v, job_id) for v in value]
    if isinstance(value, dict):
        return {k: _substitute(v, job_id) for k, v in value.items()}
    return value


def _check_job_request(request: dict) -> dict | None:
    job = request.get("job")
    if not isinstance(job, dict):
        return P.failed("PARAMETER_MISSING", "parameter '{0}' missing", "job")
    for name, kind in (("type", str), ("parameters", dict), ("stop_conditions", list), ("job_meta", dict)):
        if name not in job:
            return P.failed("PARAMETER_MISSING", "parameter '{0}' missing", name)
        if not isinstance(job[name], kind):
            return P.failed("PARAMETER_FORMAT_INVALID", "parameter '{0}' has an invalid format", name)
    return None


class _RunningJob:
    def __init__(self, info: dict, script: dict, request_id: str, connection: Any) -> None:
        self.info = info
        self.script = script
        self.request_id = request_id
        self.connection = connection
        self.stopped: asyncio.Event = asyncio.Event()
        self.stop_detail = "STOPPED_BY_USER"
        self.rows_sent = 0


class JobRunner:
    def __init__(self, sim: Any) -> None:
        self.sim = sim
        self.default_script: dict = {}
        self.scripts: list[dict] = []
        self.check_refuse: Any = None
        self.pending: list[_RunningJob] = []
        self.running: list[_RunningJob] = []
        self._queue_lock: asyncio.Lock | None = None

    def routes(self) -> dict:
        return {"/job/start": self._do_start, "/job/check_parameters": self._do_check}

    def load_script(self, script: dict) -> None:
        if "job_script" in script:
            self.default_script = dict(script["job_script"] or {})
        if "job_scripts" in script:
            self.scripts.extend(dict(s) for s in script["job_scripts"])
        if "check_refuse" in script:
            self.check_refuse = script["check_refuse"]

    # ------------------------------------------------------------------ endpoints

    def _do_check(self, request: dict, record: Any) -> dict:
        bad = _check_job_request(request)
        if bad:
            return bad
        if self.check_refuse is not None:
            return {"status": "FAILED", "error": _as_error(self.check_refuse)}
        job = request["job"]
        if self.sim.dc_cell and job["type"] in dc_jobs.JOB_TYPES:
            refused = dc_jobs.refusal(job["type"], job["parameters"], job["stop_conditions"], self.sim.resource_store)
            if refused is not None:
                return {"status": "FAILED", "error": refused}
        return P.success()

    async def _do_start(self, request: dict, record: Any) -> dict | None:
        bad = _check_job_request(request)
        if bad:
            return bad
        script = self.scripts.pop(0) if self.scripts else dict(self.default_script)
        echo_job = bool(script.pop("echo_job", True))
        if not script:
            # Unscripted impedance jobs measure the simulator's own cell.
            version = int(self.sim.workstation_info.get("protocol_version", 0))
            script = eis_jobs.job_script(request["job"]["type"], request["job"]["parameters"], version) or {}
        if not script and self.sim.dc_cell and request["job"]["type"] in dc_jobs.JOB_TYPES:
            # A long run takes a while to compute; the device answers others meanwhile.
            job = request["job"]
            script = await asyncio.to_thread(
                dc_jobs.job_script, job["type"], job["parameters"], job["stop_conditions"], self.sim.resource_store
            )
        script = self.sim.control_jobs.complete(request["job"], script)
        if script.get("refuse") is not None:
            return {"status": "FAILED", "error": _as_error(script["refuse"])}
        job = request["job"]
        job_id = str(uuid.uuid4())
        info = {
            "job_id": job_id,
            "status": "PENDING",
            "status_detail": "NOT_FINISHED",
            "created": _now(),
            "type": job["type"],
            "job_meta": dict(job["job_meta"]),
            "error": P.error("NONE", "no error occoured"),
            "options": {
                "bypass_queue": bool(request.get("bypass_queue", False)),
                "discard_result_data": bool(request.get("discard_result_data", False)),
            },
        }
        if echo_job:
            info["parameters"] = copy.deepcopy(job["parameters"])
            info["stop_conditions"] = copy.deepcopy(job["stop_conditions"])
        self.sim.jobs[job_id] = info
        running = _RunningJob(info, script, request["request_id"], record.connection)
        reply = {**self.sim._reply({}, request), **P.success(job_info=copy.deepcopy(info))}
        if script.get("done_before_reply"):
            info.update({"status": "FINISHED", "status_detail": "RUN_TO_COMPLETION", "ended": _now()})
            info.update(script.get("final", {}))
            await self._send_done(running)
            return reply
        self.sim._spawn(self._run(running, bool(request.get("bypass_queue", False))))
        return reply

    def stop(self, mode: str | None) -> None:
        """Ends the running jobs; "flush" also cancels the queued ones."""
        for job in list(self.running):
            job.stopped.set()
        if mode == "flush":
            for job in list(self.pending):
                job.stop_detail = "CANCELLED_BEFORE_RUN"
                job.stopped.set()

    # ------------------------------------------------------------------ running

    async def _run(self, job: _RunningJob, bypass: bool) -> None:
        # Let the start reply go out first.
        await asyncio.sleep(0)
        if self._queue_lock is None:
            self._queue_lock = asyncio.Lock()
        if bypass:
            await self._execute(job)
            return
        self.pending.append(job)
        try:
            async with self._queue_lock:
                self.pending.remove(job)
                await self._execute(job)
        finally:
            if job in self.pending:
                self.pending.remove(job)

    async def _pause(self, job: _RunningJob, ms: float) -> bool:
        """Waits ms milliseconds; True when the job was stopped meanwhile."""
        if job.stopped.is_set():
            return True
        if ms <= 0:
            return False
        try:
            await asyncio.wait_for(job.stopped.wait(), ms / 1000.0)
            return True
        except asyncio.TimeoutError:
            return False

    async def _execute(self, job: _RunningJob) -> None:
        info, script = job.info, job.script
        if job.stopped.is_set():
            await self._finish_stopped(job)
            return
        self.running.append(job)
        try:
            info.update({"status": "RUNNING", "started": _now()})
            if script.get("status_events"):
                await self._event(job, {"type": "JOB_STATUS_UPDATE", "new_status": "RUNNING"})
            for event in script.get("events", []):
                if await self._pause(job, float(script.get("event_delay_ms", 0))):
                    await self._finish_stopped(job)
                    return
                await self._event(job, event)
            if script.get("drop_after_events"):
                info.update({"status": "FAILED", "status_detail": "CONNECTION_LOSS", "ended": _now()})
                job.connection.transport.abort()
                return
            if script.get("hold"):
                await job.stopped.wait()
            if await self._pause(job, float(script.get("run_ms", 0))):
                await self._finish_stopped(job)
                return
            info.update({"status": "FINISHED", "status_detail": "RUN_TO_COMPLETION", "ended": _now()})
            info.update(script.get("final", {}))
            if script.get("status_events"):
                await self._event(job, {"type": "JOB_STATUS_UPDATE", "new_status": info["status"]})
            await self._send_done(job)
        finally:
            if job in self.running:
                self.running.remove(job)

    async def _finish_stopped(self, job: _RunningJob) -> None:
        job.info.update(
            {
                "status": "FAILED",
                "status_detail": job.stop_detail,
                "ended": _now(),
                "error": P.error("STOPPED_MANUALLY", "manually stopped"),
            }
        )
        await self._send_done(job)

    async def _event(self, job: _RunningJob, event: dict) -> None:
        body = _substitute(copy.deepcopy(event), job.info["job_id"])
        body.setdefault("job_info", copy.deepcopy(job.info))
        if await self.sim._send(job.connection, {"type": "EVENT", "event": body}) and body["type"] == "LIVE_DATA_ROWS":
            job.rows_sent += len(body.get("data", []))

    async def _send_done(self, job: _RunningJob) -> None:
        measurement = job.script.get("result_measurement")
        if measurement is not None and job.script.get("keep_rows_sent") and job.stopped.is_set():
            # Stopped early: the device keeps what it measured, nothing when that is nothing.
            rows = measurement.get("rows", [])[: job.rows_sent]
            measurement = {**measurement, "rows": rows} if rows else None
        if measurement is not None and not job.info.get("options", {}).get("discard_result_data"):
            # Stored before the job-done message, so a client may fetch it as soon as it hears.
            self.sim.resource_store.add_job_result(
                {"measurement": measurement, "job_id": job.info["job_id"], "job_info": copy.deepcopy(job.info)}
            )
        message = P.job_done(job.request_id, copy.deepcopy(job.info))
        if "result" in job.script:
            message["result"] = job.script["result"]
        await self.sim._send(job.connection, message)
        if job.script.get("drop_after_done_ms") is not None:
            self.sim._spawn(self._drop_later(job, float(job.script["drop_after_done_ms"])))

    async def _drop_later(self, job: _RunningJob, ms: float) -> None:
        await asyncio.sleep(ms / 1000.0)
        job.connection.transport.abort()
