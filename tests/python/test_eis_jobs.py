import json

import pytest

SWEEP = [("bias", 0.0), ("min_frequency", 100.0), ("max_frequency", 1000000.0), ("start_frequency", 10000.0),
         ("points_per_decade_upper", 20), ("points_per_decade_lower", 5), ("pre_duration", 0.1), ("pre_waves", 1),
         ("meas_duration", 1.0), ("meas_waves", 5), ("amplitude", 0.01)]
GEIS_SWEEP = SWEEP + [("minimum_current_amplitude", 0.001), ("maximum_current_amplitude", 1.0)]
MULTISINE = [("bias", 0.0), ("min_frequency", 0.01), ("max_frequency", 100000.0), ("start_frequency", 1000.0),
             ("points_per_decade_upper", 10), ("points_per_decade_lower", 5), ("pre_duration", 0.1), ("pre_waves", 1),
             ("amplitude", 0.01), ("meas_duration", 1.0), ("meas_waves", 3), ("multisine_pre_waves", 0),
             ("multisine_meas_waves", 1), ("multisine_decades", 3), ("multisine_starting_harmonic", 1)]
MS_TABLE = [("bias", 0.0), ("pre_duration", 0.1), ("pre_waves", 1), ("meas_duration", 1.0), ("meas_waves", 2),
            ("amplitude", 0.1), ("fundamental_frequency", 1.0)]
POINT = [("frequency", 100.0), ("amplitude", 0.01), ("pre_duration", 0.1), ("pre_waves", 1), ("meas_duration", 1.0),
         ("meas_waves", 5)]
SWEEP_KEYS = ["min_frequency", "max_frequency", "start_frequency", "points_per_decade_upper",
              "points_per_decade_lower", "pre_duration", "pre_waves", "meas_duration", "meas_waves", "amplitude"]


def pairs(text):
    """The JSON text as nested (key, value) lists: order and int/float kinds count."""
    return json.loads(text, object_pairs_hook=lambda items: [(k, v, type(v).__name__) for k, v in items])


def point(ql, **overrides):
    values = dict(POINT, **overrides)
    return ql.meas.EisParametersFrequencyTableEntry(**values)


def request(testing, job):
    return json.loads(testing.job_start_request(job))


# ---------------------------------------------------------------- classes and registration


def test_registration_order(ql):
    names = [n for n in vars(ql.meas) if not n.startswith("_")]
    expected = ["EisParametersGeneratePy", "EisParametersFrequencyTablePy", "EisGenerateJob",
                "EisParametersFrequencyTableEntry", "EisParametersFrequencyTable", "EisFrequencyTableJob",
                "EisMultiSineTablePy", "EisMultisineParametersGeneratePy", "EisMultiSineTableEntry",
                "EisMultiSineTable", "EisMultisineTableJob", "EisMultisineGenerateJob",
                "GeisVaParametersGeneratePy", "GeisVaParametersFrequencyTablePy", "GeisVaGenerateJob",
                "GeisVaParametersFrequencyTable", "GeisVaFrequencyTableJob"]
    assert [n for n in names if n in expected] == expected
    assert names.index("GeisVaFrequencyTableJob") < names.index("CvParametersPy")


@pytest.mark.parametrize("name", ["EisParametersGeneratePy", "EisParametersFrequencyTablePy", "EisMultiSineTablePy",
                                  "EisMultisineParametersGeneratePy", "GeisVaParametersGeneratePy",
                                  "GeisVaParametersFrequencyTablePy"])
def test_parameter_classes_have_no_constructor(ql, name):
    with pytest.raises(TypeError, match="No constructor defined"):
        getattr(ql.meas, name)()


@pytest.mark.parametrize("name, title", [
    ("EisGenerateJob", "Electrochemical Impedance Spectroscopy job"),
    ("EisFrequencyTableJob", "Electrochemical Impedance Spectroscopy job with self-specified frequency points."),
    ("GeisVaFrequencyTableJob", "Electrochemical Impedance Spectroscopy job with self-specified frequency points."),
    ("EisMultisineTableJob", "Electrochemical Impedance Spectroscopy multisine table job"),
    ("EisMultisineGenerateJob", "Intelligent multisine Electrochemical Impedance Spectroscopy job"),
])
def test_job_docstrings(ql, name, title):
    cls = getattr(ql.meas, name)
    assert issubclass(cls, ql.AbstractMeasurementJob)
    doc = cls.__init__.__doc__
    assert title in doc and "WebSocket JSON Example" in doc
    # The single-sine table job alone documents no meta_data.
    assert (":param meta_data:" in doc) == (name != "EisFrequencyTableJob")
    assert "stop_conditions" not in doc


# ---------------------------------------------------------------- keyword forms


def _kw(ql):
    e = [point(ql), point(ql, frequency=10.0, meas_waves=3)]
    h = [ql.meas.EisMultiSineTableEntry(3, 1.0), ql.meas.EisMultiSineTableEntry(harmonic=5, weight=0.5)]
    return {
        # name: (job class, keyword values in field order, expected "parameters" pairs without the optionals)
        "eis": ("EisGenerateJob", SWEEP,
                [("bias", 0.0), ("frequency_range", [("type", "generate")] + SWEEP[1:])]),
        "eis_table": ("EisFrequencyTableJob", [("bias", 0.5), ("spectrum", e)],
                      [("bias", 0.5), ("frequency_range", [("type", "table"), ("spectrum", [
                          POINT, [(k, dict(POINT, frequency=10.0, meas_waves=3)[k]) for k, _ in POINT]])])]),
        "geis_va": ("GeisVaGenerateJob", GEIS_SWEEP,
                    [("bias", 0.0), ("minimum_current_amplitude", 0.001), ("maximum_current_amplitude", 1.0),
                     ("frequency_range", [("type", "generate")] + SWEEP[1:])]),
        "geis_va_table": ("GeisVaFrequencyTableJob", [("bias", 0.5), ("minimum_current_amplitude", 0.001),
                                                      ("maximum_current_amplitude", 1.0), ("spectrum", e[:1])],
                          [("bias", 0.5), ("minimum_current_amplitude", 0.001), ("maximum_current_amplitude", 1.0),
                           ("frequency_range", [("type", "table"), ("spectrum", [POINT])])]),
        "eis_multisine": ("EisMultisineGenerateJob", MULTISINE,
                          [("bias", 0.0), ("frequency_range", [("type", "generate")] + MULTISINE[1:])]),
        "eis_multisine_table": ("EisMultisineTableJob", MS_TABLE + [("harmonics", h)],
                                [("bias", 0.0), ("frequency_range", [("type", "table"), ("fundamental_frequency", 1.0)]
                                                 + MS_TABLE[1:6] + [("harmonics", [[("harmonic", 3), ("weight", 1.0)],
                                                                                   [("harmonic", 5), ("weight", 0.5)]])])]),
    }


def typed(value):
    """Expected pairs with kinds, like `pairs` makes them."""
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        return [(k, typed(v), "list" if isinstance(v, list) and (not v or isinstance(v[0], (tuple, list)))
                 else type(v).__name__) for k, v in value]
    if isinstance(value, list):
        return [typed(v) for v in value]
    return value


WIRE_CASES = [
    # wire, extra keywords, expected optional members at the end of "parameters"
    ("eis", {}, [("drift_correction", "FULL")]),
    ("eis", {"drift_correction": "DC_ONLY"}, [("drift_correction", "DC_ONLY")]),
    ("eis_table", {"drift_correction": "OFF"}, [("drift_correction", "OFF")]),
    ("geis_va", {}, [("drift_correction", "FULL")]),
    ("geis_va_table", {}, [("drift_correction", "FULL")]),
    ("eis_multisine", {}, [("multisine_wave_in_result", False), ("drift_correction", "FULL")]),
    ("eis_multisine", {"multisine_wave_in_result": True, "drift_correction": "OFF"},
     [("multisine_wave_in_result", True), ("drift_correction", "OFF")]),
    ("eis_multisine_table", {}, [("multisine_wave_in_result", False), ("drift_correction", "FULL")]),
    ("eis_multisine", {"unset": True}, []),
    ("eis_table", {"unset": True}, []),
]


@pytest.mark.parametrize("wire, extra, optionals", WIRE_CASES)
def test_keyword_forms_on_the_wire(ql, testing, wire, extra, optionals):
    name, fields, expected = _kw(ql)[wire]
    extra = dict(extra)
    unset = extra.pop("unset", False)
    if "drift_correction" in extra:
        extra["drift_correction"] = getattr(ql.DriftCorrection, extra["drift_correction"])
    job = getattr(ql.meas, name)(*[v for _, v in fields], meta_data={"op": "me", "cell": "A"}, **extra)
    if unset:
        job.parameters.drift_correction = None
        if hasattr(job.parameters, "multisine_wave_in_result"):
            job.parameters.multisine_wave_in_result = None
        assert job.parameters.drift_correction is None
    sent = pairs(testing.job_start_request(job))
    assert [k for k, _, _ in sent] == ["do", "job"]
    body = sent[1][1]
    assert [k for k, _, _ in body] == ["type", "parameters", "stop_conditions", "job_meta"]
    assert body[0][1] == wire
    assert body[2][1] == []
    assert body[3][1] == [("cell", "A", "str"), ("op", "me", "str")]
    assert body[1][1] == typed(expected + optionals)


def test_keyword_forms_by_keyword_and_defaults(ql):
    job = ql.meas.EisGenerateJob(0.0, 100.0, 1000000.0, 10000.0, 20, 5, 0.1, 1, 1.0, 5, 0.01)
    p = job.parameters
    assert p.drift_correction == ql.DriftCorrection.FULL
    assert (p.points_per_decade_upper, p.meas_waves, p.amplitude) == (20, 5, 0.01)
    job2 = ql.meas.GeisVaGenerateJob(**dict(GEIS_SWEEP), drift_correction=ql.DriftCorrection.OFF)
    assert job2.parameters.minimum_current_amplitude == 0.001
    assert job2.parameters.drift_correction == ql.DriftCorrection.OFF
    ms = ql.meas.EisMultisineGenerateJob(*[v for _, v in MULTISINE])
    assert ms.parameters.multisine_wave_in_result is False
    assert ms.parameters.drift_correction == ql.DriftCorrection.FULL
    table = ql.meas.EisFrequencyTableJob(0.0, [])
    assert table.parameters.spectrum == [] and table.parameters.drift_correction == ql.DriftCorrection.FULL


@pytest.mark.parametrize("make", [
    lambda ql: ql.meas.EisGenerateJob(0.0, 100.0, 1e6, 1e4, -20, 5, 0.1, 1, 1.0, 5, 0.01),
    lambda ql: ql.meas.EisGenerateJob(0.0, 100.0, 1e6, 1e4, 20.0, 5, 0.1, 1, 1.0, 5, 0.01),
    lambda ql: ql.meas.EisGenerateJob(0.0, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0, 5, 0.01, None),
    lambda ql: ql.meas.EisGenerateJob(0.0, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0, 5, 0.01, 0),
    lambda ql: ql.meas.EisGenerateJob(0.0, 100.0, 1e6, 1e4, 20, 5, 0.1, 1, 1.0, 5, 0.01, stop_conditions=[]),
    lambda ql: ql.meas.EisParametersFrequencyTableEntry(100.0, 0.01, 0.1, -1, 1.0, 5),
    lambda ql: ql.meas.EisFrequencyTableJob(0.0, [{"frequency": 1.0}]),
    lambda ql: ql.meas.EisMultisineTableJob(*[v for _, v in MS_TABLE], [{"harmonic": 3, "weight": 1.0}]),
    lambda ql: ql.meas.EisMultiSineTableEntry(2.0, 1.0),
    lambda ql: ql.meas.EisMultisineGenerateJob(ql.meas.EisMultisineGenerateJob(
        *[v for _, v in MULTISINE]).parameters),
    lambda ql: ql.meas.EisMultisineTableJob(ql.meas.EisMultisineTableJob(
        *[v for _, v in MS_TABLE], []).parameters),
])
def test_refused_keyword_arguments(ql, make):
    with pytest.raises(TypeError):
        make(ql)


def test_counts_refused_on_attributes(ql):
    entry = point(ql)
    for bad in (-1, 1.0, 1.5):
        with pytest.raises(TypeError):
            entry.pre_waves = bad
    assert entry.pre_waves == 1
    job = ql.meas.EisGenerateJob(*[v for _, v in SWEEP])
    with pytest.raises(TypeError):
        job.parameters.meas_waves = -5
    job.parameters.meas_waves = 2 ** 64 - 1
    assert job.parameters.meas_waves == 2 ** 64 - 1
    with pytest.raises(TypeError):
        job.parameters.meas_waves = 2 ** 64
    with pytest.raises(TypeError):
        job.parameters.drift_correction = 1


def test_table_objects_and_views(ql, testing):
    table = ql.meas.EisParametersFrequencyTable(0.5, [point(ql)])
    assert table.drift_correction == ql.DriftCorrection.FULL
    job = ql.meas.EisFrequencyTableJob(table, {"k": "v"})
    table.bias = 9.0
    table.spectrum = []
    assert job.parameters.bias == 0.5 and len(job.parameters.spectrum) == 1

    # A list read from spectrum is a copy; assigning one replaces the points.
    spectrum = job.parameters.spectrum
    spectrum.append(point(ql, frequency=1.0))
    assert len(job.parameters.spectrum) == 1
    job.parameters.spectrum = (point(ql, frequency=1.0), point(ql, frequency=2.0))
    assert [p.frequency for p in job.parameters.spectrum] == [1.0, 2.0]

    # Unset state passes from a table object into the job.
    table.drift_correction = None
    assert ql.meas.EisFrequencyTableJob(table).parameters.drift_correction is None

    # parameters: a view that keeps its job alive; assignment copies between jobs.
    other = ql.meas.EisFrequencyTableJob(1.0, [])
    view = job.parameters
    del job
    view.bias = 3.0
    assert view.bias == 3.0
    other.parameters = view
    view.bias = 4.0
    assert other.parameters.bias == 3.0
    with pytest.raises(TypeError):
        other.parameters = table
    with pytest.raises(RuntimeError):
        other.parameters = None

    ms = ql.meas.EisMultiSineTable(*[v for _, v in MS_TABLE], [ql.meas.EisMultiSineTableEntry(3, 1.0)])
    assert ms.multisine_wave_in_result is False and ms.drift_correction == ql.DriftCorrection.FULL
    ms.multisine_wave_in_result = None
    msjob = ql.meas.EisMultisineTableJob(ms)
    ms.bias = 5.0
    assert msjob.parameters.bias == 0.0 and msjob.parameters.multisine_wave_in_result is None
    first, second = msjob.parameters.harmonics, msjob.parameters.harmonics
    first.append(ql.meas.EisMultiSineTableEntry(5, 1.0))
    assert len(second) == 1 and len(msjob.parameters.harmonics) == 1
    assert "multisine_wave_in_result" not in request(testing, msjob)["job"]["parameters"]


# ---------------------------------------------------------------- dict forms


SPECTRUM_DICT = {"frequency": 10, "amplitude": 0.01, "pre_duration": 0.1, "pre_waves": 1, "meas_duration": 1,
                 "meas_waves": 3}


def test_table_dict_forms(ql, testing):
    job = ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [SPECTRUM_DICT], "ignored": 1})
    (p,) = job.parameters.spectrum
    assert (p.frequency, p.meas_duration, p.meas_waves) == (10.0, 1.0, 3)
    assert job.parameters.drift_correction == ql.DriftCorrection.FULL
    job = ql.meas.EisFrequencyTableJob(table={"bias": 0.0, "spectrum": [list(SPECTRUM_DICT.items())],
                                              "drift_correction": ql.DriftCorrection.OFF}, meta_data={"a": "b"})
    assert job.parameters.drift_correction == ql.DriftCorrection.OFF
    assert request(testing, job)["job"]["job_meta"] == {"a": "b"}

    geis = ql.meas.GeisVaFrequencyTableJob({"bias": 0.0, "minimum_current_amplitude": 0.001,
                                            "maximum_current_amplitude": 1, "spectrum": [SPECTRUM_DICT]})
    assert geis.parameters.maximum_current_amplitude == 1.0
    assert list(request(testing, geis)["job"]["parameters"])[:3] == ["bias", "minimum_current_amplitude",
                                                                    "maximum_current_amplitude"]


@pytest.mark.parametrize("make, error, match", [
    (lambda ql: ql.meas.EisFrequencyTableJob({"spectrum": [SPECTRUM_DICT]}), KeyError, "bias"),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0}), KeyError, "spectrum"),
    # The point's keys are read meas_waves first, so that one is named.
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [{"frequency": 1.0}]}), KeyError, "meas_waves"),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [dict(SPECTRUM_DICT, meas_waves=3.0)]}),
     RuntimeError, "Unable to cast Python instance of type"),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [dict(SPECTRUM_DICT, pre_waves=-1)]}),
     RuntimeError, "Unable to cast"),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": "x", "spectrum": []}), RuntimeError, "Unable to cast"),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [ql.meas.EisParametersFrequencyTableEntry(
        *[v for _, v in POINT])]}), TypeError, None),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": 5}), TypeError, None),
    (lambda ql: ql.meas.EisFrequencyTableJob({"bias": 0.0, "spectrum": [], "drift_correction": "OFF"}),
     RuntimeError, "Unable to cast"),
    (lambda ql: ql.meas.GeisVaFrequencyTableJob({"bias": 0.0, "maximum_current_amplitude": 1.0,
                                                 "spectrum": [SPECTRUM_DICT]}), KeyError, "minimum_current_amplitude"),
    (lambda ql: ql.meas.EisMultisineGenerateJob({k: v for k, v in MULTISINE if k != "bias"}), KeyError, "bias"),
    (lambda ql: ql.meas.EisMultisineGenerateJob(dict(MULTISINE[:-2])), KeyError, "multisine_decades"),
    (lambda ql: ql.meas.EisMultisineGenerateJob(dict(MULTISINE, pre_waves=1.5)), RuntimeError, "Unable to cast"),
    (lambda ql: ql.meas.EisMultisineGenerateJob(dict(MULTISINE, pre_waves=-1)), RuntimeError, "Unable to cast"),
    (lambda ql: ql.meas.EisMultisineTableJob(dict(MS_TABLE)), KeyError, "harmonics"),
    (lambda ql: ql.meas.EisMultisineTableJob(dict(MS_TABLE, harmonics=[{"harmonic": 3}])), KeyError, "weight"),
    (lambda ql: ql.meas.EisMultisineTableJob(dict(MS_TABLE, harmonics=[ql.meas.EisMultiSineTableEntry(3, 1.0)])),
     TypeError, None),
    (lambda ql: ql.meas.EisMultisineTableJob(dict(MS_TABLE, harmonics=[], multisine_wave_in_result="yes")),
     RuntimeError, "Unable to cast"),
])
def test_dict_form_errors(ql, make, error, match):
    with pytest.raises(error, match=match):
        make(ql)


def test_multisine_dict_forms(ql, testing):
    job = ql.meas.EisMultisineGenerateJob(dict(MULTISINE))
    kw = ql.meas.EisMultisineGenerateJob(*[v for _, v in MULTISINE])
    assert request(testing, job)["job"]["parameters"] == request(testing, kw)["job"]["parameters"]
    sent = request(testing, kw)["job"]["parameters"]
    assert sent["multisine_wave_in_result"] is False and sent["drift_correction"] == "FULL"
    off = ql.meas.EisMultisineGenerateJob(parameters=dict(MULTISINE, drift_correction=ql.DriftCorrection.OFF,
                                                          multisine_wave_in_result=None), meta_data={"x": "y"})
    assert request(testing, off)["job"]["parameters"]["drift_correction"] == "OFF"
    assert off.parameters.multisine_wave_in_result is False

    table = ql.meas.EisMultisineTableJob(dict(MS_TABLE, harmonics=[{"harmonic": 3, "weight": 1.0},
                                                                    [("weight", 0.5), ("harmonic", 5)]],
                                              multisine_wave_in_result=1))
    assert [(h.harmonic, h.weight) for h in table.parameters.harmonics] == [(3, 1.0), (5, 0.5)]
    assert table.parameters.multisine_wave_in_result is True
    assert ql.meas.EisMultisineTableJob(dict(MS_TABLE, harmonics=[])).parameters.harmonics == []


# ---------------------------------------------------------------- the text the workstation receives


def received_start_text(workstation):
    texts = [f.data.decode() for f in workstation.frames if f.opcode == "TEXT" and b'"/job/start"' in f.data]
    assert len(texts) == 1
    return texts[0]


@pytest.mark.parametrize("wire", ["eis", "eis_table", "geis_va", "geis_va_table", "eis_multisine",
                                  "eis_multisine_table"])
def test_start_text_on_the_workstation(ql, testing, link, workstation, watchdog, wire):
    optionals = ([("multisine_wave_in_result", False)] if "multisine" in wire else []) + [("drift_correction", "FULL")]
    name, fields, expected = _kw(ql)[wire]
    job = getattr(ql.meas, name)(*[v for _, v in fields], meta_data={"cell": "A"})
    with watchdog():
        assert not link.do_job(job)
    text = received_start_text(workstation)
    sent = pairs(text)
    assert [k for k, _, _ in sent] == ["do", "job", "request_id"]
    body = sent[1][1]
    assert body == [("type", wire, "str"), ("parameters", typed(expected + optionals), "list"),
                    ("stop_conditions", [], "list"), ("job_meta", [("cell", "A", "str")], "list")]
    # The request is the one the job describes, and nothing else.
    assert sent[:2] == pairs(testing.job_start_request(job))
