"""Cyclic voltammetry and an impedance sweep on a (simulated) TQ8 workstation.

Starts the simulated workstation that the tests use, connects to it, runs a cyclic voltammetry
with a stop condition while printing the live rows as they arrive, saves its result as a
measurement file, reads it back and runs the CV again as the file describes it, then runs an
impedance sweep (EIS) over a Randles cell,
downloads both results as datasets, prints a summary of each and disconnects. With matplotlib
installed it saves the voltammogram and the Nyquist and Bode plots of the spectrum as PNG files
(into the folder given as the first argument, default demo-output/ at the top of the repository,
which git ignores) and names them. Against a real workstation, leave out the simulator and
connect to its host name instead.
"""

import cmath
import math
import sys
import tempfile
import threading
from pathlib import Path

import quavel_link as ql

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))  # the repository's sim package
from sim import SimulatedWorkstation  # noqa: E402

OUTPUT = ROOT / "demo-output"  # out of the way of git status: .gitignore lists it

COLUMNS = [("time", "s"), ("voltage", "V"), ("current", "A")]


def cv_curve(start, first_vertex, second_vertex, end, scan_rate, rate_hz):
    """Rows of a plausible voltammogram: a triangle wave and a redox couple at 0.3 V."""
    rows, t, v = [], 0.0, start
    for target in (first_vertex, second_vertex, end):
        step = math.copysign(scan_rate / rate_hz, target - v)
        while (target - v) * step > 0:
            faradaic = 2e-5 * math.exp(-((v - 0.3) / 0.05) ** 2) * (1 if step > 0 else -0.8)
            capacitive = 1e-6 * math.copysign(1, step)
            rows.append([round(t, 6), round(v, 6), faradaic + capacitive])
            t += 1 / rate_hz
            v += step
    return rows


def script_the_workstation(workstation, rows):
    header = {
        "measurement_type": "Cyclic Voltammetry",
        "measurement_type_short": "CV",
        "columns": {"dimensions": [c for c, _ in COLUMNS], "units": [u for _, u in COLUMNS],
                    "urns": ["MAIN:1:POT:T", "MAIN:1:POT:U", "MAIN:1:POT:I"]},
    }
    chunks = [rows[i:i + 20] for i in range(0, len(rows), 20)]
    events = [{"type": "LIVE_DATA_HEADER", "header": header}]
    events += [{"type": "LIVE_DATA_ROWS", "data": chunk} for chunk in chunks]
    events += [{"type": "LIVE_DATA_FINISHED"}]
    measurement = {"kind": "DC", "measurement_type": "cv", "measurement_type_short": "CV",
                   "columns": [list(c) for c in COLUMNS], "rows": rows}
    cv = {"events": events, "event_delay_ms": 20, "status_events": True, "result_measurement": measurement}
    # For the CV and its repetition; the impedance sweep after them runs the simulator's own cell.
    workstation.load_script({"job_scripts": [cv, cv]})


def main():
    print(f"quavel_link {ql.__version__}: {ql.__doc__}")
    parameters = dict(start_value=0.0, first_vertex=0.6, second_vertex=-0.2, end_value=0.0, scan_rate=0.1,
                      output_data_rate=20.0, num_cycles=1.0, autorange=True, current_range=1e-3,
                      turn_limit_check=False, upper_turn_boundary=0.0, lower_turn_boundary=0.0, step_height=0.001,
                      ir_drop=0.0)

    with SimulatedWorkstation() as workstation:
        script_the_workstation(workstation, cv_curve(0.0, 0.6, -0.2, 0.0, 0.1, 20.0))
        link = ql.QuavelLink("127.0.0.1", str(workstation.ws_port))
        error = link.connect()
        if error:
            sys.exit(f"connect failed: {error}")
        info = link.get_workstation_info()
        print(f"connected to {info.model_name} {info.serial_number} (simulated) "
              f"on port {workstation.ws_port}")

        printed = threading.Lock()
        H = ql.QuavelLinkEventHandler

        def on_header(header, job_info):
            with printed:
                print(f"live data: {header.get_type()}, columns", [c.get_dimension() for c in header.get_columns()])

        def on_rows(rows):
            with printed:
                for t, v, i in rows[:1]:
                    print(f"  t={t:6.2f} s  U={v:+.3f} V  I={i * 1e6:+8.3f} uA   (+{len(rows) - 1} more rows)")

        def on_status(status, job_info):
            with printed:
                print("job status:", status.name)

        handlers = [H.make_live_data_header_event_handler(on_header), H.make_live_data_rows_event_handler(on_rows),
                    H.make_job_status_update_event_handler(on_status)]
        for handler in handlers:
            link.set_event_handler(handler)

        # Stop early should the current leave a safe range (it does not, in this run).
        stop = ql.meas.stop.MaxLimitStopCondition("current", 5e-3)
        job = ql.meas.CvJob(**parameters, meta_data={"sample": "demo cell"}, stop_conditions=[stop])
        error = link.do_job(job)
        print("job finished:", "ok" if not error else error, "|", job.get_last_job_status().name)

        dataset = link.get_job_result_data(job)
        if isinstance(dataset, ql.ErrorObject):
            sys.exit(f"no result: {dataset}")
        voltage, current = dataset.get_dc_track("voltage"), dataset.get_dc_track("current")
        peak = max(range(len(current)), key=lambda k: current[k])
        print(f"result: {type(dataset).__name__} with {dataset.get_row_count()} rows of",
              ", ".join(dataset.get_dc_dimensions()))
        print(f"  anodic peak {current[peak] * 1e6:.2f} uA at {voltage[peak]:+.3f} V")
        saved = save_and_read_back(dataset)

        for handler in handlers:
            link.clear_event_handler(handler)
        run_saved_cv_again(link, saved)

        spectrum = run_impedance_sweep(link, printed)
        link.disconnect()
        print("disconnected:", link.get_connection_status().name)

    save_plots(voltage, current, spectrum, Path(sys.argv[1]) if len(sys.argv) > 1 else OUTPUT)


def save_and_read_back(dataset):
    """Saves the CV result as a measurement file and reads it back (in a folder that goes away);
    returns the dataset read back."""
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "results" / "cv.xml"  # the missing folder is created
        exporter = ql.xml.QXmlExporter(generator="demo.py", generator_version=ql.__version__)
        error = exporter.save_as_file_standalone(ql.xml.Measurement(dataset=dataset), path, "demo cell")
        if error:
            sys.exit(f"saving failed: {error}")
        imported = ql.xml.QXmlImporter().import_from_file_as_measurement(path)
        if isinstance(imported, ql.ErrorObject):
            sys.exit(f"reading failed: {imported}")
        info = imported.file_info
        again, = imported.object.get_datasets()
        same = again.get_dc_tracks() == dataset.get_dc_tracks()
        print(f"measurement file: {path.stat().st_size} bytes, format version {info.file_version}, "
              f"comment {info.comment!r}; read back a {type(again).__name__} with {again.get_row_count()} rows"
              f"{' (identical)' if same else ' (DIFFERENT)'}")
        return again


def run_saved_cv_again(link, saved):
    """Rebuilds the job that a dataset from a file came from, with its parameters, metadata and
    stop conditions, and runs it again."""
    job = saved.recreate_original_job()
    if job is None:
        sys.exit("the measurement file does not say which job made it")
    p = job.parameters
    error = link.do_job(job)
    result = link.get_job_result_data(job)
    rows = result if isinstance(result, ql.ErrorObject) else f"{result.get_row_count()} rows"
    print(f"ran the saved {type(job).__name__} again ({p.start_value:+.1f} V to {p.first_vertex:+.1f} V to "
          f"{p.second_vertex:+.1f} V at {p.scan_rate} V/s):", "ok" if not error else error, "|", rows)


def run_impedance_sweep(link, printed):
    """An EIS sweep from 10 kHz up to 100 kHz and down to 1 Hz; returns (frequency, Z) pairs."""
    H = ql.QuavelLinkEventHandler

    def on_eis_header(header, job_info):
        with printed:
            names = [imp.get_impedance_name() for imp in header.get_impedances_headers()]
            print(f"live data: {header.get_type()}, impedances {names}")

    def on_eis_row(row):
        frequency = row.get_meta()[0]
        magnitude, phase = row.get_impedances()[0][:2]
        with printed:
            print(f"  f={frequency:10.3f} Hz  |Z|={magnitude:8.3f} Ohm  phase={math.degrees(phase):+7.2f} deg")

    handlers = [H.make_live_data_header_eis_event_handler(on_eis_header),
                H.make_live_data_row_eis_event_handler(on_eis_row)]
    for handler in handlers:
        link.set_event_handler(handler)
    job = ql.meas.EisGenerateJob(bias=0.0, min_frequency=1.0, max_frequency=1e5, start_frequency=1e4,
                                 points_per_decade_upper=5, points_per_decade_lower=3, pre_duration=0.0,
                                 pre_waves=1, meas_duration=0.0, meas_waves=2, amplitude=0.01,
                                 meta_data={"sample": "demo cell"})
    error = link.do_job(job)
    print("impedance sweep finished:", "ok" if not error else error, "|", job.get_last_job_status().name)
    for handler in handlers:
        link.clear_event_handler(handler)

    dataset = link.get_job_result_data(job)
    if isinstance(dataset, ql.ErrorObject):
        sys.exit(f"no impedance result: {dataset}")
    cell = dataset.get_impedance_data_by_name("cell")
    spectrum = sorted(cell.get_calculated_spectra().items())
    print(f"result: {type(dataset).__name__} with {dataset.get_row_count()} points from "
          f"{spectrum[0][0]:.3g} Hz to {spectrum[-1][0]:.3g} Hz; impedances {dataset.get_impedances_names()}, "
          f"paths {dataset.get_paths_dimensions()}, potentiostats {dataset.get_potentiostats_identifiers()}")
    low, high = spectrum[0][1], spectrum[-1][1]
    print(f"  |Z| {abs(low):.1f} Ohm at {spectrum[0][0]:.3g} Hz, {abs(high):.1f} Ohm at {spectrum[-1][0]:.3g} Hz "
          f"(charge transfer resistance about {abs(low) - abs(high):.0f} Ohm)")
    return spectrum


def save_plots(voltage, current, spectrum, folder):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plots saved (pip install matplotlib to get them)")
        return
    folder.mkdir(parents=True, exist_ok=True)
    saved = []

    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(voltage, [i * 1e6 for i in current])
    ax.set(xlabel="potential / V", ylabel="current / uA", title="Cyclic voltammogram")
    ax.grid(True)
    saved.append(folder / "voltammogram.png")
    fig.savefig(saved[-1], dpi=100, bbox_inches="tight")

    frequencies = [f for f, _ in spectrum]
    z = [value for _, value in spectrum]
    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot([v.real for v in z], [-v.imag for v in z], "o-")
    ax.set(xlabel="Z' / Ohm", ylabel="-Z'' / Ohm", title="Nyquist plot")
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(True)
    saved.append(folder / "nyquist.png")
    fig.savefig(saved[-1], dpi=100, bbox_inches="tight")

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(6, 5))
    top.loglog(frequencies, [abs(v) for v in z], "o-")
    top.set(ylabel="|Z| / Ohm", title="Bode plot")
    bottom.semilogx(frequencies, [-math.degrees(cmath.phase(v)) for v in z], "o-")
    bottom.set(xlabel="frequency / Hz", ylabel="-phase / deg")
    for ax in (top, bottom):
        ax.grid(True, which="both")
    saved.append(folder / "bode.png")
    fig.savefig(saved[-1], dpi=100, bbox_inches="tight")
    plt.close("all")
    for path in saved:
        print("saved", path)


if __name__ == "__main__":
    main()
