import cmath
import copy
import gc
import json
import math

import pytest

from sim import eis_jobs
from sim.job_results import make_job_result

VOLTAGE_URI, CURRENT_URI = eis_jobs.VOLTAGE_URI, eis_jobs.CURRENT_URI

SWEEP = dict(bias=0.0, min_frequency=100.0, max_frequency=100000.0, start_frequency=10000.0,
             points_per_decade_upper=3, points_per_decade_lower=2, pre_duration=0.0, pre_waves=0,
             meas_duration=0.0, meas_waves=2, amplitude=0.01)


def approx_complex(a, b, rel=1e-9):
    return abs(a - b) <= rel * max(abs(a), abs(b), 1e-300)


# ---------------------------------------------------------------- datasets from payloads


def measurement(rows, impedances=None, paths=None, meta=None, potentiostats=None, kind_type="eis"):
    """A measurement spec of sim.job_results: the simulator builds header and payload independently."""
    meta = meta or [["frequency", "Hz"], ["periods", ""], ["time", "s"]]
    return {"kind": "EIS", "measurement_type": kind_type, "measurement_type_short": "EIS", "meta": meta,
            "rows": rows, "impedances": impedances or [], "paths": paths or [], "potentiostats": potentiostats or []}


@pytest.fixture
def make_eis(testing):
    def make(spec, protocol_version=12):
        _, header, data = make_job_result(spec, job_id="j-1", protocol_version=protocol_version)
        return testing.eis_dataset_from_payload(json.dumps(header["job_data_header"]), data,
                                                header["number_of_rows"], protocol_version,
                                                json.dumps({"job_id": "j-1", "type": spec["measurement_type"]}))
    return make


def two_point(frequencies=(10.0, 100.0), magnitudes=(2.0, 1.0), phases=(0.0, math.pi / 2), kind_type="eis"):
    imp = {"impedance_name": "cell", "numerator": "U", "denominator": "I",
           "columns": [["|impedance|", ""], ["phase", "rad"]], "rows": [list(x) for x in zip(magnitudes, phases)]}
    paths = [{"name": "voltage", "uri": "U", "columns": [["dc", "V"]], "rows": [[0.1], [0.2]][:len(frequencies)]},
             {"name": "current", "uri": "I", "columns": [["dc", "A"]], "rows": [[1.0], [2.0]][:len(frequencies)]}]
    rows = [[f, 2.0, float(k)] for k, f in enumerate(frequencies)]
    return measurement(rows, [imp], paths, kind_type=kind_type)


def test_complex_track_and_spectra_examples(ql, make_eis):
    ds = make_eis(two_point())
    imp = ds.get_impedance_data("voltage", "current")
    z = imp.get_calculated_complex_impedance_track()
    assert len(z) == 2 and approx_complex(z[0], 2 + 0j) and abs(z[1] - 1j) < 1e-15
    spectra = ds.get_impedance_data().get_calculated_spectra()
    assert list(spectra) == [10.0, 100.0]
    assert spectra[10.0] == 2 + 0j and abs(spectra[100.0] - 1j) < 1e-15

    same = make_eis(two_point(frequencies=(1.0, 1.0)))
    assert same.get_impedance_data().get_calculated_spectra().keys() == {1.0}
    assert abs(same.get_impedance_data().get_calculated_spectra()[1.0] - 1j) < 1e-15

    # NaN frequencies are left out; NaN and negative magnitudes give values, not errors.
    odd = make_eis(two_point(frequencies=(math.nan, 5.0), magnitudes=(math.nan, -1.0), phases=(0.0, 0.0)))
    z = odd.get_impedance_data().get_calculated_complex_impedance_track()
    assert cmath.isnan(z[0]) and z[1] == -1 + 0j
    assert odd.get_impedance_data().get_calculated_spectra() == {5.0: -1 + 0j}

    assert ql.EisDataset.INVALID_IMPEDANCE_DATA.get_calculated_spectra() == ql.EisDataset.EMPTY_SPECTRA == {}
    assert ql.EisDataset.INVALID_IMPEDANCE_DATA.get_calculated_complex_impedance_track() == []


def test_helpers_lookups_and_equality(ql, make_eis):
    spec = two_point()
    spec["impedances"].append(dict(spec["impedances"][0], impedance_name="", numerator="I", denominator="U"))
    ds = make_eis(spec)
    assert ds.get_impedances_dimensions() == [("current", "voltage"), ("voltage", "current")]
    assert ds.get_impedances_names() == ["I/U", "cell"]
    assert ds.get_impedance_data("voltage").get_numerator_dimension() == "current"
    assert ds.get_impedance_data_by_name("cell").get_denominator_dimension() == "current"
    assert ds.get_impedance_data_by_name("nope") == ql.EisDataset.INVALID_IMPEDANCE_DATA
    assert list(ds.get_impedances_data()) == [("current", "voltage"), ("voltage", "current")]
    imp = ds.get_impedance_data("voltage", "current")
    assert imp.get_track_names() == ["phase", "|impedance|"]
    assert imp["|impedance|"] == imp.get_track("|impedance|") == [2.0, 1.0]
    assert imp["nothing"] == [] and imp.get_tracks()["phase"] == [0.0, math.pi / 2]

    voltage = ds.get_path_data("voltage")
    assert voltage.get_dimension() == "voltage" and voltage.get_dc_track() == [0.1, 0.2]
    assert voltage.get_impedance_data("voltage").get_numerator_dimension() == "current"
    assert voltage.get_impedance_data() == voltage.get_impedance_data("voltage")
    assert set(voltage.get_impedances_data()) == {("current", "voltage"), ("voltage", "current")}
    assert ds.get_paths_dimensions() == ["current", "voltage"] and list(ds.get_paths_data()) == ["current", "voltage"]
    missing = ds.get_path_data("temperature")
    assert missing == ql.EisDataset.INVALID_PATH and missing.get_dimension() == "" and missing.get_waves() == []

    # Equality compares tracks numerically, not names; NaN is unequal even to itself.
    renamed = make_eis(dict(spec, impedances=[dict(spec["impedances"][0], impedance_name="other")]))
    assert renamed.get_impedance_data("voltage", "current") == imp
    nan = make_eis(two_point(magnitudes=(math.nan, 1.0)))
    assert not (nan.get_impedance_data() == nan.get_impedance_data())
    with pytest.raises(TypeError):
        imp == None  # noqa: E711
    with pytest.raises(TypeError):
        hash(imp)

    assert ds.get_potentiostat_data() == ql.EisDataset.INVALID_POTENTIOSTAT
    assert ds.get_potentiostat_data().get_identifier() == ""


def test_meta_columns_and_waves(ql, make_eis):
    meta = [["frequency", "Hz"], ["periods", ""], ["time", "s"], ["wave_id", ""], ["wave_size", ""]]
    rows = [[100.0, 2, 0.0, 0, 3], [50.0, 2, 0.1, 0, 3], [10.0, 2, 0.2, -1, 0], [5.0, 2, 0.3, 1, 2]]
    paths = [{"name": "voltage", "uri": "U", "columns": [["dc", "V"]], "waves": [[1.0, 2.0, 3.0], [4.0, 5.0]]},
             {"name": "current", "uri": "I", "columns": [["dc", "A"]], "waves": [[7.0, 8.0, 9.0], [6.0, 5.0]]}]
    ds = make_eis(measurement(rows, paths=paths, meta=meta))
    assert ds.get_row_count() == 4
    assert ds.get_frequencies() == [100.0, 50.0, 10.0, 5.0]
    assert ds.get_times() == [0.0, 0.1, 0.2, 0.3] and ds.get_periods() == [2.0] * 4
    assert ds.get_wave_ids() == [0.0, 0.0, -1.0, 1.0] and ds.get_wave_sizes() == [3.0, 3.0, 0.0, 2.0]
    assert [c.get_dimension() for c in ds.get_meta_data_header()] == [m[0] for m in meta]
    assert ds.get_meta_column(3) == ds.get_wave_ids() and ds.get_meta_column(5) == []
    with pytest.raises(TypeError):
        ds.get_meta_column(-1)
    assert [ds.get_wave_id_for_row(r) for r in range(4)] == [0, 0, -1, 1]
    assert ds.get_wave_id_for_row(7) == 7
    assert ds.get_wave_for_row(0, 1) == [1.0, 2.0, 3.0] and ds.get_wave_for_row(1, 3) == [6.0, 5.0]
    assert ds.get_wave_for_row(0, 2) == [] and ds.get_wave_for_row(2, 0) == []
    assert ds.get_wave_for_row("current", 0) == [7.0, 8.0, 9.0] and ds.get_wave_for_row("nothing", 0) == []
    assert ds.get_path_data("voltage").get_waves() == [[1.0, 2.0, 3.0], [4.0, 5.0]]

    # A hand-made layout without wave ids maps a row to itself.
    plain = make_eis(two_point())
    assert plain.get_wave_ids() == [] and plain.get_wave_id_for_row(7) == 7


def test_path_equality_compares_the_wave_table(make_eis):
    meta = [["frequency", "Hz"], ["periods", ""], ["time", "s"], ["wave_id", ""], ["wave_size", ""]]
    rows = [[100.0, 2, 0.0, 0, 3], [10.0, 2, 0.1, 1, 2]]

    def with_waves(voltage_waves):
        paths = [{"name": "voltage", "uri": "U", "columns": [["dc", "V"]], "rows": [[0.1], [0.2]],
                  "waves": voltage_waves},
                 {"name": "current", "uri": "I", "columns": [["dc", "A"]], "rows": [[1.0], [2.0]],
                  "waves": [[7.0, 8.0, 9.0], [6.0, 5.0]]}]
        return make_eis(measurement(rows, paths=paths, meta=meta))

    ds = with_waves([[1.0, 2.0, 3.0], [4.0, 5.0]])
    same = with_waves([[1.0, 2.0, 3.0], [4.0, 5.0]])
    one_sample = with_waves([[1.0, 2.0, 3.0], [4.0, 5.5]])
    assert one_sample.get_path_data("voltage").get_waves() == [[1.0, 2.0, 3.0], [4.0, 5.5]]
    assert ds.get_path_data("voltage") == same.get_path_data("voltage")
    assert ds.get_path_data("current") == one_sample.get_path_data("current")
    # The tracks agree; only one sample of the wave table differs.
    assert ds.get_path_data("voltage").get_tracks() == one_sample.get_path_data("voltage").get_tracks()
    assert not (ds.get_path_data("voltage") == one_sample.get_path_data("voltage"))
    assert not (one_sample.get_path_data("voltage") == ds.get_path_data("voltage"))


def test_class_constants_and_empty_dataset(ql):
    D = ql.EisDataset
    assert D.EMPTY_TRACK == [] and D.EMPTY_COMPLEX_TRACK == [] and D.EMPTY_TRACKWAVE == [] and D.EMPTY_SPECTRA == {}
    assert D.INVALID_PATH is D().INVALID_PATH
    for name in ("EMPTY_TRACK", "EMPTY_SPECTRA", "INVALID_PATH"):
        with pytest.raises(AttributeError):
            setattr(D, name, 1)
    empty = D()
    assert empty.get_row_count() == 0 and empty.get_frequencies() == []
    assert empty.get_impedance_data() == D.INVALID_IMPEDANCE_DATA
    assert not empty.append(D())
    with pytest.raises(TypeError, match="No constructor defined"):
        ql.ImpedanceData()
    with pytest.raises(TypeError, match="No constructor defined"):
        ql.LiveDataRowEis()


def test_append(ql, make_eis):
    a = make_eis(two_point())
    b = make_eis(two_point(frequencies=(1.0, 2.0)))
    held = a.get_impedance_data()
    held_path = a.get_path_data("voltage")
    copied = copy.copy(a)
    assert a.append(b, 5.0)
    assert a.get_row_count() == 4
    assert a.get_frequencies() == [10.0, 100.0, 1.0, 2.0]
    assert a.get_times() == [0.0, 1.0, 6.0, 7.0]
    # A helper obtained before keeps the data it was obtained with; the new one sees all rows.
    assert held["|impedance|"] == [2.0, 1.0] and len(held.get_calculated_spectra()) == 2
    assert held_path.get_dc_track() == [0.1, 0.2]
    assert a.get_impedance_data()["|impedance|"] == [2.0, 1.0, 2.0, 1.0]
    assert copied.get_row_count() == 2
    del held, held_path
    gc.collect()

    # Self-append doubles the rows.
    assert copied.append(copied)
    assert copied.get_row_count() == 4

    # Different layout: refused with rows, taken over when empty.
    other_spec = two_point()
    other_spec["paths"][0]["uri"] = "U2"
    other = make_eis(other_spec)
    assert not a.append(other) and a.get_row_count() == 4
    empty = ql.EisDataset()
    assert empty.append(other) and empty.get_row_count() == 2
    assert empty.get_path_data("voltage").get_dc_track() == [0.1, 0.2]
    del other
    gc.collect()
    assert empty.get_path_data("voltage").get_dc_track() == [0.1, 0.2]

    # Different measurement types combine.
    g = make_eis(two_point(kind_type="geis_va"))
    assert a.append(g)
    assert a.get_info().job_type == "EIS Combined"

    # Copies are independent of their original.
    deep = copy.deepcopy(a)
    del a
    gc.collect()
    assert deep.get_row_count() == 6 and len(deep.get_impedance_data().get_calculated_complex_impedance_track()) == 6


# ---------------------------------------------------------------- runs on the simulated workstation


def collect(ql, link):
    H = ql.QuavelLinkEventHandler
    got = {"headers": [], "rows": [], "waves": [], "finished": []}
    link.set_event_handler(H.make_live_data_header_eis_event_handler(lambda h, info: got["headers"].append((h, info))))
    link.set_event_handler(H.make_live_data_row_eis_event_handler(got["rows"].append))
    link.set_event_handler(H.make_live_data_wave_event_handler(got["waves"].append))
    link.set_event_handler(H.make_live_data_finished_event_handler(got["finished"].append))
    return got


def run(ql, link, job, got):
    from test_link import wait_until

    error = link.do_job(job)
    assert isinstance(error, ql.ErrorObject) and not error, str(error)
    assert job.was_successful()
    assert wait_until(lambda: len(got["finished"]) == 1)
    dataset = link.get_job_result_data(job)
    assert isinstance(dataset, ql.EisDataset), dataset
    return dataset


def check_against_model(ql, ds, rows):
    freqs = ds.get_frequencies()
    # Live rows come as JSON text, the result as binary doubles: equal up to the text's last digit.
    assert freqs == pytest.approx([r.get_meta()[0] for r in rows], rel=1e-14)
    cell = ds.get_impedance_data_by_name("cell")
    assert cell.get_numerator_dimension() == "voltage" and cell.get_denominator_dimension() == "current"
    spectra = cell.get_calculated_spectra()
    assert len(spectra) == len(set(freqs))
    for f, z in spectra.items():
        assert approx_complex(z, eis_jobs.randles(f))
    z = cell.get_calculated_complex_impedance_track()
    for f, value, row in zip(freqs, z, rows):
        assert approx_complex(value, eis_jobs.randles(f))
        assert row.get_impedances()[0][0] == pytest.approx(abs(eis_jobs.randles(f)))
    # Configured without a name: named after its two paths.
    assert "/" in ds.get_impedance_data("current", "voltage").get_impedance_name()
    assert ds.get_paths_dimensions() == ["current", "temperature", "voltage"]
    assert len(ds.get_path_data("temperature").get_dc_track()) == len(freqs)
    amplitudes = [r.get_paths()[0][1] / abs(eis_jobs.randles(f)) for f, r in zip(freqs, rows)]
    assert ds.get_path_data("current")["amplitude"] == pytest.approx(amplitudes, rel=1e-12)
    assert ds.get_potentiostats_identifiers() == sorted(eis_jobs.POTENTIOSTATS)
    pot = ds.get_potentiostat_data("MAIN:1:POT")
    assert pot.get_track_names() == ["current", "voltage"] and len(pot["voltage"]) == len(freqs)
    assert ds.get_potentiostat_data() == pot


def test_eis_generate_run(ql, link, workstation, watchdog):
    got = collect(ql, link)
    job = ql.meas.EisGenerateJob(**SWEEP, meta_data={"cell": "demo"})
    with watchdog():
        ds = run(ql, link, job, got)
    (header, info), = got["headers"]
    assert info.get_job_id() == job.get_last_job_info().get_job_id()
    assert header.get_short_type() == "EIS"
    assert [c.get_dimension() for c in header.get_meta_data_header()] == ["frequency", "periods", "time", "wave_id",
                                                                       "wave_size"]
    assert header.get_meta_data_header() == header.get_columns()
    imps = header.get_impedances_headers()
    assert imps[0].get_impedance_name() == "cell" and "/" in imps[1].get_impedance_name()
    assert imps[0].get_numerator_path() == VOLTAGE_URI and imps[0] == imps[0] and not (imps[0] == imps[1])
    paths = header.get_paths_data_headers()
    assert [p.get_name() for p in paths] == ["voltage", "current"] and paths[0].get_uri() == VOLTAGE_URI
    assert [c.get_dimension() for c in paths[0].get_columns()] == ["dc", "amplitude"]
    with pytest.raises(TypeError):
        paths[0] == None  # noqa: E711
    assert [p.get_name() for p in header.get_async_paths_data_headers()] == ["temperature"]
    pots = header.get_potentiostats_data_headers()
    assert [p.get_uri() for p in pots] == list(eis_jobs.POTENTIOSTATS)
    assert [c.get_dimension() for c in pots[0].get_columns()] == ["voltage", "current"]
    assert pots[0] == pots[0] and not (pots[0] == pots[1])
    assert header == header and not (header == None)  # noqa: E711
    with pytest.raises(TypeError):
        hash(header)

    rows = got["rows"]
    assert len(rows) == ds.get_row_count() > 3
    assert all(len(r.get_paths_waves()) == 2 and len(r.get_paths_waves()[0]) == eis_jobs.WAVE_SAMPLES for r in rows)
    assert len(rows[0].get_potentiostats()) == 2 and len(rows[0].get_async_paths()) == 1
    meta = rows[0].get_meta()
    meta.append(1.0)
    assert len(rows[0].get_meta()) == 5
    fragments = got["waves"]
    assert len(fragments) == 2 * len(rows)
    assert [(w.get_offset(), w.get_full_wave_size()) for w in fragments[:2]] == [(0, 32), (16, 32)]
    assert fragments[0].get_waves()[0] + fragments[1].get_waves()[0] == rows[0].get_paths_waves()[0]

    check_against_model(ql, ds, rows)
    assert ds.get_wave_ids() == [float(k) for k in range(len(rows))]
    assert ds.get_wave_for_row("voltage", 1) == rows[1].get_paths_waves()[0]
    assert ds.get_job_info().get_job_id() == info.get_job_id()


def test_geis_table_run_in_the_legacy_wave_layout(ql, link, workstation, watchdog):
    # Devices before protocol version 10 keep one wave per row and send no wave columns.
    workstation.workstation_info["protocol_version"] = 5
    got = collect(ql, link)
    E = ql.meas.EisParametersFrequencyTableEntry
    spectrum = [E(f, 0.01, 0.0, 0, 0.0, 2) for f in (1000.0, 100.0, 10.0)]
    job = ql.meas.GeisVaFrequencyTableJob(1e-3, 1e-4, 1e-2, spectrum)
    with watchdog():
        ds = run(ql, link, job, got)
    check_against_model(ql, ds, got["rows"])
    assert ds.get_frequencies() == [1000.0, 100.0, 10.0]
    assert ds.get_info().job_type_short == "GEIS"
    # The wave columns are filled in as the result is read: one wave per row.
    assert ds.get_wave_ids() == [0.0, 1.0, 2.0]
    for row, live in enumerate(got["rows"]):
        assert ds.get_wave_for_row(1, row) == live.get_paths_waves()[1]


@pytest.mark.parametrize("keep", [True, False])
def test_multisine_table_run(ql, link, workstation, watchdog, keep):
    got = collect(ql, link)
    H = ql.meas.EisMultiSineTableEntry
    job = ql.meas.EisMultisineTableJob(0.0, 0.0, 0, 0.0, 1, 0.1, 1.0, [H(3, 1.0), H(5, 1.0), H(7, 0.5)],
                                       multisine_wave_in_result=keep)
    with watchdog():
        ds = run(ql, link, job, got)
    rows = got["rows"]
    check_against_model(ql, ds, rows)
    assert ds.get_frequencies() == [3.0, 5.0, 7.0]
    if keep:
        # One wave for the whole multisine: the later rows reference it with empty lists.
        assert [len(r.get_paths_waves()[0]) for r in rows] == [eis_jobs.WAVE_SAMPLES, 0, 0]
        assert ds.get_wave_ids() == [0.0, 0.0, 0.0]
        assert ds.get_wave_for_row(0, 2) == rows[0].get_paths_waves()[0]
        assert len(ds.get_path_data("voltage").get_waves()) == 1
    else:
        assert all(r.get_paths_waves() == [[], []] for r in rows) and got["waves"] == []
        assert ds.get_wave_ids() == [-1.0, -1.0, -1.0]
        assert ds.get_wave_for_row(0, 0) == [] and ds.get_path_data("voltage").get_waves() == []


def test_multisine_generate_run_and_append(ql, link, workstation, watchdog):
    got = collect(ql, link)
    params = dict(bias=0.0, min_frequency=1.0, max_frequency=1000.0, start_frequency=100.0,
                  points_per_decade_upper=2, points_per_decade_lower=2, pre_duration=0.0, pre_waves=0, amplitude=0.01,
                  meas_duration=0.0, meas_waves=1, multisine_pre_waves=0, multisine_meas_waves=1,
                  multisine_decades=1, multisine_starting_harmonic=1)
    job = ql.meas.EisMultisineGenerateJob(parameters=params)
    with watchdog():
        ds = run(ql, link, job, got)
        check_against_model(ql, ds, got["rows"])
        again = run(ql, link, ql.meas.EisMultisineGenerateJob(**params, multisine_wave_in_result=True), _reset(got))
    n = ds.get_row_count()
    assert n > 8 and sum(1 for f in ds.get_frequencies() if f < 10.0) == 8
    waves_before = len(again.get_path_data("voltage").get_waves())
    before = again.get_row_count()
    assert again.append(ds, 1.0)
    assert again.get_row_count() == before + n
    # The appended rows keep their own waves: ids shift past the waves already there, -1 stays.
    ids = again.get_wave_ids()[before:]
    assert all(i == -1.0 or i >= waves_before for i in ids)


def _reset(got):
    for value in got.values():
        value.clear()
    return got
