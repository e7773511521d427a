import copy
import enum
import gc
import json
import math
import struct

import pytest

TIME = ("time", "s", "MAIN:1:POT:T")
VOLTAGE = ("voltage", "V", "MAIN:1:POT:U~VEX:1:VEX_U")
CURRENT = ("current", "A", "MAIN:1:POT:I~VEX:1:VEX_I")


def header_json(columns, measurement_type="Cyclic Voltammetry", short_type="CV"):
    return json.dumps(
        {
            "measurement_type": measurement_type,
            "measurement_type_short": short_type,
            "columns": {
                "dimensions": [c[0] for c in columns],
                "units": [c[1] for c in columns],
                "urns": [c[2] for c in columns],
            },
        }
    )


def pack(tracks):
    values = [v for track in tracks for v in track]
    return struct.pack("<%dd" % len(values), *values)


@pytest.fixture
def make_dc(testing):
    def make(columns, tracks, measurement_type="Cyclic Voltammetry", short_type="CV", job_id="job-1"):
        return testing.dc_dataset_from_payload(
            header_json(columns, measurement_type, short_type), pack(tracks), json.dumps({"job_id": job_id})
        )

    return make


@pytest.fixture
def cv(make_dc):
    return make_dc([TIME, VOLTAGE, CURRENT], [[0.0, 1.0, 2.0], [0.1, 0.2, 0.3], [1e-6, 2e-6, 3e-6]])


def same(a, b):
    return len(a) == len(b) and all(x == y or (math.isnan(x) and math.isnan(y)) for x, y in zip(a, b))


# --- xml submodule: format version and serializable base -------------------------------------


def test_format_version_constants(ql):
    version = ql.xml.XmlFormatVersion
    assert version.CURRENT == 4 and version.MINIMUM_SUPPORTED == 1
    assert version.supported_range() == "1..4"
    with pytest.raises(AttributeError):
        version.CURRENT = 5
    assert version.CURRENT == 4


@pytest.mark.parametrize("raw, supported", [(0, False), (1, True), (2, True), (4, True), (5, False), (2**64 - 1, False)])
def test_format_version_is_supported(ql, raw, supported):
    assert ql.xml.XmlFormatVersion.is_supported(raw) is supported
    assert ql.xml.XmlFormatVersion.is_supported(raw_version=raw) is supported


@pytest.mark.parametrize("raw", [-1, 1.0, "1", 2**64])
def test_format_version_refuses_other_arguments(ql, raw):
    with pytest.raises(TypeError):
        ql.xml.XmlFormatVersion.is_supported(raw)


def test_xml_classes_docstrings_and_no_constructor(ql):
    xml = ql.xml
    assert xml.XmlFormatVersion.__doc__ == "\n    The XML file format version range this library supports.\n"
    assert xml.XmlSerializable.__doc__ == "\n    Abstract base class for XML serializable objects.\n"
    assert "The file format version this library writes." in vars(xml.XmlFormatVersion)["CURRENT"].fget.__doc__
    assert ":returns: True if the version is within the supported range" in xml.XmlFormatVersion.is_supported.__doc__
    assert ":returns: The range as a string" in xml.XmlFormatVersion.supported_range.__doc__
    for cls in (xml.XmlFormatVersion, xml.XmlSerializable):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            cls()


# --- DatasetType and DatasetInfo ---------------------------------------------------------------


def test_dataset_type_is_a_boolean_valued_enum(ql):
    assert issubclass(ql.DatasetType, enum.Enum) and not issubclass(ql.DatasetType, int)
    assert ql.DatasetType.DC.value is False and ql.DatasetType.AC.value is True
    assert [m.name for m in ql.DatasetType] == ["DC", "AC"]
    assert ql.DatasetType.__doc__ == "\n    Enum which indicates the type of the dataset.\n"
    assert ql.DatasetType.__module__ == "_quavel_link"


def test_dataset_info_defaults_and_types(ql):
    info = ql.DatasetInfo()
    assert info.type is ql.DatasetType.DC
    assert (info.job_type, info.job_type_short, info.num_rows, info.first_time_value) == ("", "", 0, 0.0)
    assert info.jobInfo.get_job_id() == ""
    info.type = ql.DatasetType.AC
    assert info.type is ql.DatasetType.AC
    for bad in (1, True, "AC"):
        with pytest.raises(TypeError):
            info.type = bad
    for bad in (-1, 2.5):
        with pytest.raises(TypeError):
            info.num_rows = bad
    info.num_rows = 2**64 - 1
    info.first_time_value = 3
    assert info.num_rows == 2**64 - 1 and info.first_time_value == 3.0
    assert type(ql.DatasetInfo.__dict__["num_rows"]).__name__ == "property"
    assert ql.DatasetInfo.jobInfo.__doc__.strip() == "information about the job that created this dataset"


def test_dataset_info_job_info_view_and_copy(ql, testing):
    info = ql.DatasetInfo()
    view = info.jobInfo
    given = testing.job_info_from_json('{"job_id": "new"}')
    info.jobInfo = given
    assert view.get_job_id() == "new"  # the view shows the member, not a snapshot
    info.jobInfo = testing.job_info_from_json('{"job_id": "newer"}')
    assert given.get_job_id() == "new"  # assignment copied
    del info
    gc.collect()
    assert view.get_job_id() == "newer"  # the view kept its record alive


def test_dataset_classes_have_no_constructor(ql):
    for cls in (ql.AbstractDataset, ql.DataSet, ql.LiveDataHeader, ql.ColumnHeader):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            cls()

    class Mine(ql.AbstractDataset):
        pass

    class Calling(ql.AbstractDataset):
        def __init__(self):
            super().__init__()

    for cls in (Mine, Calling):
        with pytest.raises(TypeError):
            cls()


def test_class_hierarchy(ql):
    assert ql.DataSet.__bases__ == (ql.AbstractDataset, ql.xml.XmlSerializable)
    assert ql.DcDataset.__bases__ == (ql.DataSet,)
    for cls in (ql.DcDataset, ql.DataSet, ql.AbstractDataset, ql.DatasetInfo, ql.LiveDataHeader, ql.ColumnHeader):
        assert not cls.__doc__  # only DatasetType has a class docstring


# --- DcDataset ----------------------------------------------------------------------------------


def test_empty_dc_dataset(ql):
    ds = ql.DcDataset()
    assert ds.get_row_count() == 0
    assert (ds.get_dc_dimensions(), ds.get_tracks(), ds.get_dc_tracks()) == ([], [], {})
    assert ds.get_header().get_columns() == [] and ds.get_header().get_number_of_columns() == 0
    assert ds.get_included_datasets() == []
    info = ds.get_info()
    assert info.type is ql.DatasetType.DC and info.num_rows == 0 and math.isnan(info.first_time_value)
    assert ds.get_job_info().get_job_id() == ""
    assert isinstance(ds, (ql.DataSet, ql.AbstractDataset, ql.xml.XmlSerializable))


def test_empty_track_constant(ql):
    first = ql.DcDataset.EMPTY_TRACK
    assert first == [] and ql.DcDataset().EMPTY_TRACK == []
    first.append(1.0)
    assert ql.DcDataset.EMPTY_TRACK == []
    with pytest.raises(AttributeError):
        ql.DcDataset.EMPTY_TRACK = [1.0]


def test_accessors(ql, cv):
    assert cv.get_row_count() == 3
    assert cv.get_dc_dimensions() == ["time", "voltage", "current"]
    assert cv.get_tracks() == [[0.0, 1.0, 2.0], [0.1, 0.2, 0.3], [1e-6, 2e-6, 3e-6]]
    tracks = cv.get_dc_tracks()
    assert list(tracks) == ["current", "time", "voltage"]  # ascending keys
    assert tracks["voltage"] == [0.1, 0.2, 0.3]
    assert cv.get_dc_track("current") == [1e-6, 2e-6, 3e-6]
    assert cv.get_dc_track(dimension="nope") == [] and cv.get_dc_track("Time") == []
    header = cv.get_header()
    assert (header.get_type(), header.get_short_type()) == ("Cyclic Voltammetry", "CV")
    columns = header.get_columns()
    assert header.get_number_of_columns() == len(columns) == 3
    assert [(c.get_dimension(), c.get_unit(), c.get_urn()) for c in columns] == [TIME, VOLTAGE, CURRENT]
    info = cv.get_info()
    assert (info.type, info.job_type, info.job_type_short, info.num_rows, info.first_time_value) == (
        ql.DatasetType.DC, "Cyclic Voltammetry", "CV", 3, 0.0)
    assert info.jobInfo.get_job_id() == "job-1" and cv.get_job_info().get_job_id() == "job-1"
    assert ql.AbstractDataset.get_job_info(cv).get_job_id() == "job-1"


def test_lookups(make_dc, cv):
    columns = cv.get_header().get_columns()
    assert [cv.index_of(c) for c in columns] == [0, 1, 2]
    assert cv.index_of(column_header=columns[2]) == 2
    other_unit = make_dc([("voltage", "mV", VOLTAGE[2])], [[1.0]]).get_header().get_columns()[0]
    assert cv.index_of(other_unit) == -1
    assert cv.index_of_dimension("current") == 2 and cv.index_of_dimension(dimension_name="x") == -1
    assert cv.index_of_urn(VOLTAGE[2]) == 1 and cv.index_of_urn(urn="MAIN:1:POT") == -1
    with pytest.raises(TypeError):
        cv.index_of("voltage")


def test_first_of_two_columns_with_one_dimension_wins(make_dc):
    ds = make_dc([TIME, ("voltage", "V", "a"), ("voltage", "V", "b")], [[0.0], [1.0], [2.0]])
    assert ds.get_dc_track("voltage") == [1.0]
    assert ds.index_of_dimension("voltage") == 1
    assert ds.get_dc_tracks() == {"time": [0.0], "voltage": [1.0]}
    assert ds.get_dc_dimensions() == ["time", "voltage", "voltage"]


def test_returned_lists_are_new(cv):
    tracks = cv.get_tracks()
    tracks[0][0] = 99.0
    tracks.append([])
    cv.get_dc_track("time")[0] = 99.0
    cv.get_dc_tracks()["time"][0] = 99.0
    cv.get_dc_dimensions().append("x")
    assert cv.get_tracks()[0] == [0.0, 1.0, 2.0] and len(cv.get_tracks()) == 3
    assert cv.get_dc_dimensions() == ["time", "voltage", "current"]


def test_headers_and_columns_compare_by_columns_only(make_dc, cv):
    same_columns = make_dc([TIME, VOLTAGE, CURRENT], [[0.0], [0.0], [0.0]], "Ramp", "RAMP").get_header()
    reordered = make_dc([VOLTAGE, TIME, CURRENT], [[0.0], [0.0], [0.0]]).get_header()
    shorter = make_dc([TIME, VOLTAGE], [[0.0], [0.0]]).get_header()
    header = cv.get_header()
    assert header == same_columns
    assert header != reordered and header != shorter
    assert header != "Cyclic Voltammetry" and header.__eq__(3) is NotImplemented
    a, b = header.get_columns()[0], same_columns.get_columns()[0]
    assert a == b and a != header.get_columns()[1] and (a == "time") is False
    for obj in (a, header):
        with pytest.raises(TypeError):
            hash(obj)


def test_views_keep_their_owner_alive(make_dc):
    ds = make_dc([TIME, VOLTAGE], [[0.0, 1.0], [2.0, 3.0]], job_id="kept")
    job_info, header = ds.get_job_info(), ds.get_header()
    column = header.get_columns()[1]
    del ds, header
    gc.collect()
    assert job_info.get_job_id() == "kept"
    assert column.get_dimension() == "voltage"


def test_append_to_empty_takes_the_other_over(ql, make_dc, cv):
    ds = ql.DcDataset()
    job_info = ds.get_job_info()
    assert ds.append(cv, 100.0) is True
    assert ds.get_tracks() == cv.get_tracks()  # offset not applied
    assert ds.get_header() == cv.get_header() and ds.get_header().get_type() == "Cyclic Voltammetry"
    assert job_info.get_job_id() == "job-1"  # an earlier view shows the new job information
    assert ds.get_included_datasets() == []


def test_append_same_columns(ql, make_dc, cv):
    other = make_dc([TIME, VOLTAGE, CURRENT], [[0.0, 0.5], [0.4, 0.5], [4e-6, 5e-6]], job_id="job-2")
    assert cv.append(other, time_offset=10.0) is True
    assert cv.get_row_count() == 5
    assert cv.get_dc_track("time") == [0.0, 1.0, 2.0, 12.0, 12.5]
    assert cv.get_dc_track("voltage") == [0.1, 0.2, 0.3, 0.4, 0.5]
    included = cv.get_included_datasets()
    assert [(i.num_rows, i.jobInfo.get_job_id()) for i in included] == [(3, "job-1"), (2, "job-2")]
    assert all(i.type is ql.DatasetType.DC for i in included)
    assert cv.get_header().get_type() == "Cyclic Voltammetry"
    assert cv.append(other) is True
    assert cv.get_dc_track("time")[5:] == [12.5, 13.0]
    assert len(cv.get_included_datasets()) == 3


def test_append_different_types_and_columns(make_dc, cv):
    other = make_dc([TIME, ("temperature", "K", "T:1")], [[0.0, 1.0], [300.0, 301.0]], "Ramp", "RAMP")
    assert cv.append(other) is True
    header = cv.get_header()
    assert (header.get_type(), header.get_short_type()) == ("DC Combined", "DC")
    assert cv.get_dc_dimensions() == ["time", "voltage", "current", "temperature"]
    assert same(cv.get_dc_track("temperature"), [math.nan] * 3 + [300.0, 301.0])
    assert same(cv.get_dc_track("voltage"), [0.1, 0.2, 0.3, math.nan, math.nan])
    assert cv.get_dc_track("time") == [0.0, 1.0, 2.0, 2.0, 3.0]


def test_self_append(cv):
    assert cv.append(cv, 1.0) is True
    assert cv.get_dc_track("time") == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
    assert cv.get_dc_track("current") == [1e-6, 2e-6, 3e-6] * 2
    assert [i.num_rows for i in cv.get_included_datasets()] == [3, 3]


def test_append_refuses_other_types(ql, cv):
    for bad in (None, ql.DatasetInfo(), [1.0]):
        with pytest.raises(TypeError):
            cv.append(bad)
    with pytest.raises(TypeError):
        cv.append(cv, "1")
    assert cv.get_row_count() == 3


def test_references_stay_valid_across_append(make_dc, cv):
    header, tracks = cv.get_header(), cv.get_tracks()
    columns = header.get_columns()
    job_info = cv.get_job_info()
    other = make_dc([("temperature", "K", "T:1")], [[1.0]])
    cv.append(make_dc([TIME, VOLTAGE, CURRENT], [[0.0], [0.0], [0.0]]))
    included = cv.get_included_datasets()
    included[1].num_rows = 42  # writes through to the stored entry
    assert cv.get_included_datasets()[1].num_rows == 42
    entry_job_info = included[0].jobInfo
    for _ in range(20):  # grows the included list well beyond its first allocation
        cv.append(other)
    gc.collect()
    # Earlier views keep showing what they showed; nothing dangles.
    assert header.get_number_of_columns() == 3 and [c.get_dimension() for c in columns] == ["time", "voltage", "current"]
    assert tracks[0] == [0.0, 1.0, 2.0]
    assert [i.num_rows for i in included] == [3, 42] and entry_job_info.get_job_id() == "job-1"
    assert job_info.get_job_id() == "job-1"
    assert cv.get_header().get_number_of_columns() == 4
    assert len(cv.get_included_datasets()) == 22 and cv.get_included_datasets()[1].num_rows == 42
    included[1].num_rows = 7  # the old view holds entries of its own now
    assert cv.get_included_datasets()[1].num_rows == 42


def test_copies_are_independent(make_dc, cv):
    shallow, deep = copy.copy(cv), copy.deepcopy(cv)
    for c in (shallow, deep):
        assert type(c).__name__ == "DcDataset" and c is not cv
    cv.append(make_dc([TIME, VOLTAGE, CURRENT], [[0.0], [0.0], [0.0]]))
    for c in (shallow, deep):
        assert c.get_row_count() == 3 and c.get_included_datasets() == []
        assert c.get_job_info().get_job_id() == "job-1"
    assert cv.get_row_count() == 4
    with pytest.raises(TypeError):
        cv.__deepcopy__([])


def test_tracks_that_do_not_fit_the_header(ql, testing, cv):
    bad = testing.dc_dataset_from_tracks(header_json([TIME]), [[0.0, 1.0], [2.0, 3.0]])
    for call in (bad.get_dc_dimensions, bad.get_dc_tracks):
        with pytest.raises(IndexError, match="invalid vector subscript"):
            call()
    # Refused before anything changes, in both directions.
    assert cv.append(bad) is False and bad.append(cv) is False
    assert cv.get_row_count() == 3 and cv.get_included_datasets() == []
    assert bad.get_tracks() == [[0.0, 1.0], [2.0, 3.0]]


def test_job_result_reaches_python_as_dc_dataset(ql, testing):
    result = json.dumps({"job_info": {"job_id": "r1"}, "job_data_header": json.loads(header_json([TIME, VOLTAGE]))})
    ds = testing.job_result_dataset(result, pack([[0.0, 1.0], [5.0, 6.0]]))
    assert type(ds) is ql.DcDataset
    assert ds.get_dc_track("voltage") == [5.0, 6.0] and ds.get_job_info().get_job_id() == "r1"


DOCS = {
    "get_dc_dimensions": "\n    Get a list of all track dimension names\n    \n    :returns: list with the names\n",
    "get_dc_track": "\n    Get the data track by a dimension name\n    \n"
    "    :param dimension: name of the dimension to search in columns\n"
    "    :returns: list of data points for the track :attr:`DcDataset.EMPTY_TRACK` if the dimension does not exist\n",
    "get_row_count": "\n    Get number of measured points\n    \n    :returns: number of points\n",
    "append": "\n    Append a dataset by another.\n    \n    :param to_append: dataset to be appended to the data\n"
    "    :param time_offset: additional offset for the time track\n    :returns: true if append was successful\n",
    "get_included_datasets": "\n    Get included datasets\n    \n"
    "    :returns: list with pairs. First item type and second item number of rows.\n",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_dc_dataset_docstrings(ql, name):
    assert getattr(ql.DcDataset, name).__doc__.endswith(DOCS[name] + "\n")


def test_signatures_and_base_docstrings(ql):
    assert "append(self: _quavel_link.DcDataset, to_append: _quavel_link.DcDataset, time_offset: " in ql.DcDataset.append.__doc__
    assert "time_offset: typing.SupportsFloat = 0.0" in ql.DcDataset.append.__doc__ or "= 0.0" in ql.DcDataset.append.__doc__
    assert ql.DcDataset.__init__.__doc__.endswith("\n    Class which contains DC data.\n\n")
    assert ql.DataSet.get_job_info.__doc__.endswith("\n    Get info to the job\n    \n    :returns: object with the job info\n\n")
    assert ql.AbstractDataset.get_info.__doc__.endswith(
        "\n    Get summary information about the dataset\n    \n    :returns: object with the dataset info\n\n")
    assert ql.ColumnHeader.get_urn.__doc__.endswith("\n    Get the urn of the column.\n    \n    :returns: urn\n\n")
    assert ql.LiveDataHeader.get_columns.__doc__.endswith("    :returns: list with the headers of the job\n\n")
