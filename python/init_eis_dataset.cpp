/*
 * Exposes EIS data to Python with pybind11: the live header classes, the per-path, per-impedance
 * and per-potentiostat helper objects, EisDataset itself, and the live row and wave-fragment
 * records. Each register function creates its py::class_ objects at once and hands r.members a
 * callback that attaches their methods. Numeric data leaves C++ as freshly built Python lists and
 * dicts through trackToList and listsOfLists. Helper objects go out as shared pointers that co-own
 * their snapshot, and header entries go out as references kept alive by the object they came from.
 * Equality of helpers is checked element by element with the same* functions below.
 * init_eis_dataset runs the four register functions in a fixed order.
 */
#include "registrations.hpp"

#include "dataset_references.hpp"
#include "job_recreation.hpp"

#include "datasets/eis_dataset.hpp"
#include "quavel_json_common/json_common/protocol/live_data_eis.hpp"
#include "quavel_json_common/json_common/protocol/live_data_header_eis.hpp"

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quavel::python {

namespace {

using ImpedanceData = EisDataset::ImpedanceData;
using PathData = EisDataset::PathData;
using PotentiostatData = EisDataset::PotentiostatData;

// Helper objects go to Python as shared objects that co-own the storage snapshot they were built
// from: one held across an append keeps showing the data it was obtained with.
template <class T>
std::shared_ptr<T> shared(const SharedRef<T>& ref) {
    // const_pointer_cast returns a pointer that shares ownership with ref, so the snapshot lives
    // as long as either does; the const is dropped because the helper classes are registered with
    // std::shared_ptr<T> holders, which a pointer to const T would not match.
    return std::const_pointer_cast<T>(ref);
}

// Elements of a record's list as references into it, each keeping `owner` alive.
template <class T>
py::list referencesInto(const std::vector<T>& items, py::handle owner) {
    py::list list;
    for (const T& item : items) {
        // The element's own address inside items is handed out, so items must be the vector stored
        // in the record itself, not a returned copy, and owner must be the Python object wrapping
        // that record, since reference_internal ties each element's lifetime to it.
        list.append(py::cast(&item, py::return_value_policy::reference_internal, owner));
    }
    return list;
}

// Each inner vector becomes a new list through trackToList, and positions are kept: an empty inner
// vector becomes an empty entry rather than being skipped, which is how referencing rows show up
// in get_paths_waves.
py::list listsOfLists(const std::vector<std::vector<double>>& lists) {
    py::list list;
    for (const auto& inner : lists) list.append(trackToList(inner));
    return list;
}

py::dict tracksToDict(const EisDataset::TrackMap& tracks) {
    py::dict dict;
    // Every value is dereferenced, so each map entry must hold a track; keys enter the dict in the
    // map's iteration order, the same order trackNames lists them in.
    for (const auto& [name, track] : tracks) dict[py::str(name)] = trackToList(*track);
    return dict;
}

py::list trackNames(const EisDataset::TrackMap& tracks) {
    py::list names;
    for (const auto& entry : tracks) names.append(py::str(entry.first));
    return names;
}

template <class Map>
py::dict helpersToDict(const Map& map) {
    py::dict dict;
    // Values go through shared so each Python helper co-owns the snapshot; keys are cast as they
    // are, and a std::pair key, such as a numerator and denominator dimension, arrives in Python
    // as a tuple through pybind11/stl.h.
    for (const auto& [key, value] : map) dict[py::cast(key)] = py::cast(shared(value));
    return dict;
}

// Doubles compared as numbers: NaN is unequal to everything, 0.0 equals -0.0.
bool sameTrack(const Track& a, const Track& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Uses !(==) rather than != so every comparison involving NaN ends the loop: comparing
        // [1.0, NaN] with [1.0, NaN] passes i = 0 and returns false at i = 1, which makes a helper
        // holding NaN unequal even to itself.
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

bool sameTracks(const EisDataset::TrackMap& a, const EisDataset::TrackMap& b) {
    if (a.size() != b.size()) return false;
    // Walks both maps in lockstep after the size check, so ib cannot run past b's end; two maps
    // are equal only if their entries line up key by key in iteration order.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !sameTrack(*ia->second, *ib->second)) return false;
    }
    return true;
}

bool sameImpedance(const ImpedanceData& a, const ImpedanceData& b) {
    // The impedance name takes no part: two ImpedanceData with the same dimensions and tracks but
    // different configured names compare equal.
    return a.numeratorDimension == b.numeratorDimension && a.denominatorDimension == b.denominatorDimension &&
           sameTracks(a.tracks, b.tracks);
}

bool samePath(const PathData& a, const PathData& b) {
    if (a.dimensionName != b.dimensionName || !sameTracks(a.tracks, b.tracks)) return false;
    // Both wave tables are dereferenced and compared by wave id position, so the same waves stored
    // under different ids make two paths unequal.
    if (a.waves->size() != b.waves->size()) return false;
    for (std::size_t i = 0; i < a.waves->size(); ++i) {
        if (!sameTrack((*a.waves)[i], (*b.waves)[i])) return false;
    }
    if (a.impedances.size() != b.impedances.size()) return false;
    // Impedances are compared pairwise in iteration order, key first, then the pointed-to
    // ImpedanceData through sameImpedance, so each entry must hold a value.
    for (auto ia = a.impedances.begin(), ib = b.impedances.begin(); ia != a.impedances.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !sameImpedance(*ia->second, *ib->second)) return false;
    }
    return true;
}

// These docstrings are shared by the three helper classes ImpedanceData, PathData and
// PotentiostatData, whose track accessors have the same shape.
constexpr const char* kTrackNamesDoc =
    "\n    Get a list with all available track names\n    \n    :returns: list with the track names\n";
constexpr const char* kTracksDoc =
    "\n    Get a dictionary with all tracks\n    \n    Keys are a dimension and values are the data as a list of "
    "floats.\n    \n    :returns: dictionary with the tracks\n";
constexpr const char* kTrackDoc =
    "\n    Get a track by a track name\n    \n    :param track_name: name of the track\n    :returns: list with the "
    "track data or :attr:`EisDataset.EMPTY_TRACK` if the track name does not exist\n";
constexpr const char* kItemDoc = "\n    Get a track by a track name\n    \n    :returns: list with the track data\n";
constexpr const char* kHeadersTail =
    "    \n    These are the extracted headers from the live data header object.\n    \n"
    "    :returns: object with the headers\n";

// Builds a header docstring from a summary line: headersDoc("Get the async headers", false) gives
// "\n    Get the async headers\n" followed by only the returns line, while the default adds the
// sentence about extracted headers before it.
std::string headersDoc(const char* summary, bool extracted = true) {
    std::string doc = std::string("\n    ") + summary + "\n";
    doc += extracted ? kHeadersTail : "    \n    :returns: object with the headers\n";
    return doc;
}

void registerHeaders(Registration& r, py::module_& m) {
    py::class_<PathDataHeader> pathDataHeaderClass(m, "PathDataHeader");
    // The lambda captures the py::class_ handle by value and is mutable because def is a non-const
    // member of py::class_; the class object exists before the callback runs, only its methods are
    // added inside it.
    r.members([=]() mutable {
        pathDataHeaderClass.def("get_uri", &PathDataHeader::getUri)
            .def("get_name", &PathDataHeader::getName,
                 "\n"
                 "    Get the dimension name of the path, for example ``voltage``\n"
                 "    \n"
                 "    This name is the key of the path dictionary of the dataset (``get_paths_data`` of\n"
                 "    :class:`quavel_link.EisDataset`). The order of the path data headers of a\n"
                 "    :class:`quavel_link.LiveDataHeaderEis` is the order of the row's path waves\n"
                 "    (``get_paths_waves`` of :class:`quavel_link.LiveDataRowEis`), of the fragment's waves\n"
                 "    (``get_waves`` of :class:`quavel_link.LiveDataWavesEis`) and of the path index of\n"
                 "    ``get_wave_for_row`` of :class:`quavel_link.EisDataset`, so the name tells which of those\n"
                 "    entries belongs to which path.\n"
                 "    \n"
                 "    :returns: dimension name\n")
            .def(
                "get_columns",
                [](const PathDataHeader& self) { return referencesInto(self.getColumns(), pythonObjectOf(self)); },
                headersDoc("Get the paths headers").c_str())
            .def("get_polynomial", &PathDataHeader::getPolynomial, py::return_value_policy::reference_internal)
            .def("__eq__", [](const PathDataHeader& a, const PathDataHeader& b) {
                // Only the uri and the columns are compared; the name and the polynomial are not
                // consulted.
                return a.getUri() == b.getUri() && a.getColumns() == b.getColumns();
            });
    });

    py::class_<ImpedanceDataHeader> impedanceDataHeaderClass(m, "ImpedanceDataHeader");
    r.members([=]() mutable {
        impedanceDataHeaderClass.def("get_numerator_path", &ImpedanceDataHeader::getNumeratorPath)
            .def("get_denominator_path", &ImpedanceDataHeader::getDenominatorPath)
            .def("get_impedance_name", &ImpedanceDataHeader::getImpedanceName,
                 "\n"
                 "    Get the human readable name of this impedance\n"
                 "    \n"
                 "    This is the name the impedance was configured with. Impedances configured without one are\n"
                 "    named after their two signal paths, \"numerator/denominator\", so the name is never empty for\n"
                 "    a header that knows its paths, including headers read from files recorded before\n"
                 "    impedances had names.\n"
                 "    \n"
                 "    :returns: name of the impedance\n")
            .def("get_columns",
                 [](const ImpedanceDataHeader& self) { return referencesInto(self.getColumns(), pythonObjectOf(self)); })
            .def("__eq__", [](const ImpedanceDataHeader& a, const ImpedanceDataHeader& b) {
                // Equality looks only at the two signal paths, so headers with the same paths but
                // different names or columns compare equal.
                return a.getNumeratorPath() == b.getNumeratorPath() && a.getDenominatorPath() == b.getDenominatorPath();
            });
    });

    // Without a class of its own, a header with potentiostats could not reach Python at all.
    py::class_<PotentiostatDataHeader> potentiostatDataHeaderClass(m, "PotentiostatDataHeader");
    r.members([=]() mutable {
        potentiostatDataHeaderClass.def("get_uri", &PotentiostatDataHeader::getUri)
            .def("get_columns",
                 [](const PotentiostatDataHeader& self) { return referencesInto(self.getColumns(), pythonObjectOf(self)); })
            .def("get_polynomial", &PotentiostatDataHeader::getPolynomial, py::return_value_policy::reference_internal)
            .def("__eq__", [](const PotentiostatDataHeader& a, const PotentiostatDataHeader& b) {
                // Same rule as PathDataHeader: uri and columns decide, and the polynomial is not
                // consulted.
                return a.getUri() == b.getUri() && a.getColumns() == b.getColumns();
            });
    });

    // pybind11 needs the base class LiveDataHeader to be registered before this py::class_ is
    // constructed, so this function must run after the code that registers it.
    py::class_<LiveDataHeaderEis, LiveDataHeader> liveDataHeaderEisClass(m, "LiveDataHeaderEis");
    r.members([=]() mutable {
        liveDataHeaderEisClass.def(
                "get_impedances_headers",
                [](const LiveDataHeaderEis& self) { return referencesInto(self.getImpedancesHeaders(), pythonObjectOf(self)); },
                headersDoc("Get the impedance headers").c_str())
            .def(
                "get_paths_data_headers",
                [](const LiveDataHeaderEis& self) { return referencesInto(self.getPathsDataHeaders(), pythonObjectOf(self)); },
                headersDoc("Get the paths data headers").c_str())
            .def(
                "get_async_paths_data_headers",
                [](const LiveDataHeaderEis& self) {
                    return referencesInto(self.getAsyncPathsDataHeaders(), pythonObjectOf(self));
                },
                headersDoc("Get the async headers", false).c_str())
            .def(
                "get_potentiostats_data_headers",
                [](const LiveDataHeaderEis& self) {
                    return referencesInto(self.getPotentiostatsDataHeaders(), pythonObjectOf(self));
                },
                headersDoc("Get the potentiostats data headers").c_str())
            .def(
                "get_meta_data_header",
                [](const LiveDataHeaderEis& self) { return referencesInto(self.getMetaDataHeader(), pythonObjectOf(self)); },
                headersDoc("Get the meta data headers").c_str())
            .def(
                "__eq__", [](const LiveDataHeaderEis& a, const LiveDataHeaderEis& b) { return a == b; },
                py::is_operator());
    });
}

void registerHelpers(Registration& r, py::module_& m) {
    // A shared note spliced into the docstrings of both complex-number methods, so the two stay
    // worded alike.
    constexpr const char* kComplexNote = "    \n    Calculates the impedance as complex number from the phase and absolute value.\n";
    // The shared_ptr holder is what lets every accessor hand out the pointer returned by shared,
    // so the Python object co-owns the snapshot rather than holding a raw pointer.
    py::class_<ImpedanceData, std::shared_ptr<ImpedanceData>> impedanceDataClass(m, "ImpedanceData");
    r.members([=]() mutable {
        impedanceDataClass.def("get_track_names", [](const ImpedanceData& self) { return trackNames(self.tracks); }, kTrackNamesDoc)
            .def("get_tracks", [](const ImpedanceData& self) { return tracksToDict(self.tracks); }, kTracksDoc)
            .def(
                "get_track",
                [](const ImpedanceData& self, const std::string& name) { return trackToList(*self.getTrack(name)); },
                py::arg("track_name"), kTrackDoc)
            .def(
                "__getitem__",
                [](const ImpedanceData& self, const std::string& name) { return trackToList(*self.getTrack(name)); },
                kItemDoc)
            .def("get_calculated_complex_impedance_track", &ImpedanceData::getCalculatedComplexImpedanceTrack,
                 (std::string("\n    Get the impedance as a list of complex numbers\n") + kComplexNote +
                  "    \n    :returns: list with complex numbers\n")
                     .c_str())
            .def("get_calculated_spectra", &ImpedanceData::getCalculatedSpectra,
                 (std::string("\n    Get the spectra as a dictionary with the frequency as key and the complex number as "
                              "value\n") +
                  kComplexNote + "    \n    :returns: dictionary with frequency and complex number\n")
                     .c_str())
            .def(
                "get_numerator_dimension", [](const ImpedanceData& self) { return self.numeratorDimension; },
                "\n    Get the name of the numerator dimension of the path\n    \n    :returns: dimension name\n")
            .def(
                "get_denominator_dimension", [](const ImpedanceData& self) { return self.denominatorDimension; },
                "\n    Get the name of the denominator dimension of the path\n    \n    :returns: dimension name\n")
            .def(
                "get_impedance_name", [](const ImpedanceData& self) { return self.impedanceName; },
                "\n"
                "    Get the human readable name of this impedance\n"
                "    \n"
                "    This is the name the impedance was configured with, or its \"numerator/denominator\" signal\n"
                "    path quotient when it was configured without one. It is the path quotient, not the\n"
                "    dimension names the object is keyed by.\n"
                "    \n"
                "    :returns: name of the impedance\n")
            .def("__eq__", &sameImpedance);
    });

    py::class_<PathData, std::shared_ptr<PathData>> pathDataClass(m, "PathData");
    r.members([=]() mutable {
        pathDataClass.def("get_track_names", [](const PathData& self) { return trackNames(self.tracks); }, kTrackNamesDoc)
            .def("get_tracks", [](const PathData& self) { return tracksToDict(self.tracks); }, kTracksDoc)
            .def(
                "get_dc_track", [](const PathData& self) { return trackToList(*self.getDcTrack()); },
                "\n    Get a track with the dc data\n    \n    :returns: list with the dc data or "
                ":attr:`EisDataset.EMPTY_TRACK` if the path has none\n")
            .def(
                "get_track", [](const PathData& self, const std::string& name) { return trackToList(*self.getTrack(name)); },
                py::arg("track_name"), kTrackDoc)
            .def(
                "__getitem__",
                [](const PathData& self, const std::string& name) { return trackToList(*self.getTrack(name)); }, kItemDoc)
            .def(
                "get_waves", [](const PathData& self) { return listsOfLists(*self.waves); },
                "\n"
                "    Get the waves of the path\n"
                "    \n"
                "    The waves are stored deduplicated: the first index is the wave id, not the row index.\n"
                "    Several rows of the spectrum can share one wave, so the list is usually shorter than the\n"
                "    dataset's row count. :meth:`EisDataset.get_wave_for_row` gives the wave of a row and\n"
                "    :meth:`EisDataset.get_wave_id_for_row` the index into this list. The number of samples\n"
                "    changes with the measured frequency and may differ from wave to wave.\n"
                "    \n"
                "    :returns: list with the waves, indexed by wave id\n")
            .def(
                "get_impedances_data", [](const PathData& self) { return helpersToDict(self.impedances); },
                "\n"
                "    Get a dictionary with all :class:`quavel_link.ImpedanceData` objects which use this path\n"
                "    \n"
                "    Keys are a pair of numerator and denominator dimension and values ar the "
                ":class:`quavel_link.ImpedanceData` objects.\n"
                "    \n"
                "    :returns: dictionary with the impedance data\n")
            .def(
                "get_impedance_data",
                [](const PathData& self, const std::string& dimension) {
                    // The one-argument and zero-argument forms of get_impedance_data differ by
                    // argument count, so pybind11's in-order overload search always finds exactly
                    // one match.
                    return shared(self.getImpedanceDataByDimension(dimension));
                },
                py::arg("dimension"),
                "\n"
                "    Get a :class:`quavel_link.ImpedanceData` object which uses this PathInfo and the passed dimension\n"
                "    \n"
                "    :param dimension: the other dimension of the impedance\n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def(
                "get_impedance_data", [](const PathData& self) { return shared(self.getFirstImpedanceData()); },
                "\n"
                "    Get the first :class:`quavel_link.ImpedanceData` object\n"
                "    \n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def(
                "get_dimension", [](const PathData& self) { return self.dimensionName; },
                "\n    Get the name of the dimension of the path\n    \n    :returns: dimension name\n")
            .def("__eq__", &samePath);
    });

    py::class_<PotentiostatData, std::shared_ptr<PotentiostatData>> potentiostatDataClass(m, "PotentiostatData");
    r.members([=]() mutable {
        potentiostatDataClass.def("get_track_names", [](const PotentiostatData& self) { return trackNames(self.tracks); }, kTrackNamesDoc)
            .def("get_tracks", [](const PotentiostatData& self) { return tracksToDict(self.tracks); }, kTracksDoc)
            .def(
                "get_track",
                [](const PotentiostatData& self, const std::string& name) { return trackToList(*self.getTrack(name)); },
                py::arg("track_name"), kTrackDoc)
            .def(
                "__getitem__",
                [](const PotentiostatData& self, const std::string& name) { return trackToList(*self.getTrack(name)); },
                kItemDoc)
            .def(
                "get_identifier", [](const PotentiostatData& self) { return self.identifier; },
                "\n    Get the name of the potentiostat\n    \n    :returns: name of the potentiostat\n")
            .def("__eq__", [](const PotentiostatData& a, const PotentiostatData& b) {
                return a.identifier == b.identifier && sameTracks(a.tracks, b.tracks);
            });
    });
}

void registerDataset(Registration& r, py::module_& m) {
    py::class_<EisDataset, DataSet, std::shared_ptr<EisDataset>> eisDatasetClass(m, "EisDataset");
    r.members([=]() mutable {
        // Each EMPTY_* access builds a new empty list or dict, so mutating one does not affect the
        // next, and "is" never matches; results must be compared with ==, which compares content.
        eisDatasetClass.def_property_readonly_static("EMPTY_TRACK", [](const py::object&) { return py::list(); })
            .def_property_readonly_static("EMPTY_COMPLEX_TRACK", [](const py::object&) { return py::list(); })
            .def_property_readonly_static("EMPTY_SPECTRA", [](const py::object&) { return py::dict(); })
            .def_property_readonly_static("EMPTY_TRACKWAVE", [](const py::object&) { return py::list(); })
            .def_property_readonly_static("INVALID_PATH",
                                          [](const py::object&) { return shared(EisDataset::INVALID_PATH); })
            .def_property_readonly_static("INVALID_IMPEDANCE_DATA",
                                          [](const py::object&) { return shared(EisDataset::INVALID_IMPEDANCE_DATA); })
            .def_property_readonly_static("INVALID_POTENTIOSTAT",
                                          [](const py::object&) { return shared(EisDataset::INVALID_POTENTIOSTAT); })
            .def(py::init<>(), "\n    Class which contains EIS data.\n")
            .def(
                "get_row_count",
                [](const EisDataset& self) { return static_cast<const AbstractDataset&>(self).getRowCount(); },
                "\n    Get number of measured impedance points\n    \n    :returns: number points\n")
            .def(
                "get_frequencies", [](const EisDataset& self) { return trackToList(*self.getFrequencies()); },
                "\n    Get measured impedance points\n    \n    :returns: list with frequencies\n")
            .def(
                "get_periods", [](const EisDataset& self) { return trackToList(*self.getPeriods()); },
                "\n    Get number of measured periods per impedance point\n    \n    :returns: list with periods\n")
            .def(
                "get_times", [](const EisDataset& self) { return trackToList(*self.getTimes()); },
                "\n    Get relative start time per impedance point\n    \n    :returns: list with times\n")
            .def(
                "get_meta_data_header",
                [](const EisDataset& self) {
                    // Each column co-owns the snapshot it lives in.
                    const auto columns = self.getMetaDataHeader();
                    // columns must stay in scope for the loop because each element address taken
                    // below points into the vector it owns.
                    py::list list;
                    for (const ColumnHeader& column : *columns) {
                        // The two-argument form is shared_ptr's aliasing constructor: it points at
                        // one element while sharing the ownership of the whole columns vector, so
                        // no ColumnHeader is copied.
                        list.append(shareSnapshotView(SharedRef<ColumnHeader>(columns, &column)));
                    }
                    return list;
                },
                "\n"
                "    Get the columns of the meta data\n"
                "    \n"
                "    The index for :meth:`get_meta_column` is looked up here by dimension name\n"
                "    (``quavel_link.TrackNames``) rather than hard-coded. Besides frequency, periods and time a\n"
                "    dataset with waves has the wave id and wave size columns, also when it was read from a file\n"
                "    written before those columns existed, because they are filled in as the file is read.\n"
                "    \n"
                "    :returns: list with the column headers\n")
            .def(
                "get_meta_column",
                [](const EisDataset& self, std::size_t index) { return trackToList(*self.getMetaColumn(index)); },
                py::arg("index"),
                "\n"
                "    Get a meta column by its index\n"
                "    \n"
                "    The columns are ordered like :meth:`get_meta_data_header`.\n"
                "    \n"
                "    :param index: index of the column\n"
                "    :returns: list with the column values or :attr:`EisDataset.EMPTY_TRACK` if the index does not exist\n")
            .def(
                "get_wave_ids", [](const EisDataset& self) { return trackToList(*self.getWaveIds()); },
                "\n"
                "    Get the wave id of every row\n"
                "    \n"
                "    The wave id is the index into the wave table of a path (:meth:`PathData.get_waves`).\n"
                "    Several rows can share one wave and so one id; -1 means that the point carries no wave. A\n"
                "    file written before the wave columns existed has this track too, with one wave per row and\n"
                "    ids counting up.\n"
                "    \n"
                "    :returns: list with the wave ids or :attr:`EisDataset.EMPTY_TRACK` if no waves were recorded\n")
            .def(
                "get_wave_sizes", [](const EisDataset& self) { return trackToList(*self.getWaveSizes()); },
                "\n"
                "    Get the number of samples of the wave of every row\n"
                "    \n"
                "    The sample count of a wave changes with the measured frequency.\n"
                "    \n"
                "    :returns: list with the wave sizes or :attr:`EisDataset.EMPTY_TRACK` if no waves were recorded\n")
            .def("get_wave_id_for_row", &EisDataset::getWaveIdForRow, py::arg("row"),
                 "\n"
                 "    Get the wave id a row belongs to\n"
                 "    \n"
                 "    Without a wave id column (a dataset built by hand rather than measured or read) the row\n"
                 "    index itself is returned, the mapping of the layout that had no such column.\n"
                 "    \n"
                 "    :param row: index of the row\n"
                 "    :returns: wave id, -1 if the row carries no wave\n")
            .def(
                "get_wave_for_row",
                [](const EisDataset& self, std::uint64_t pathIndex, std::uint64_t row) {
                    // The check can only be true where std::size_t is narrower than 64 bits: on a
                    // 32-bit build a path index of 4294967296 would otherwise wrap to 0 in the
                    // cast and silently select the first path.
                    if (pathIndex > std::numeric_limits<std::size_t>::max()) return trackToList(Track{});
                    // A negative path index or row fails the unsigned conversion before this body
                    // runs, and with the string form also rejecting it pybind11 raises TypeError.
                    return trackToList(*self.getWaveForRow(static_cast<std::size_t>(pathIndex), row));
                },
                py::arg("path_index"), py::arg("row"),
                "\n"
                "    Get the wave a row was measured with\n"
                "    \n"
                "    Rows sharing a wave return the same values. The path index is the index of the sync path in\n"
                "    the order of the path data headers of the :class:`quavel_link.LiveDataHeaderEis`, not the\n"
                "    position in :meth:`get_paths_data`, which is sorted by dimension name.\n"
                "    \n"
                "    :param path_index: index of the sync path\n"
                "    :param row: index of the row\n"
                "    :returns: list with the wave or :attr:`EisDataset.EMPTY_TRACK` if path or row do not exist\n")
            .def(
                "get_wave_for_row",
                [](const EisDataset& self, const std::string& dimension, std::uint64_t row) {
                    // Looks the path up by dimension name rather than by header position, so the
                    // path index ordering described above does not matter here.
                    return trackToList(*self.getWaveForRowByDimension(dimension, row));
                },
                py::arg("dimension"), py::arg("row"),
                "\n"
                "    Get the wave a row was measured with, by the dimension name of the path\n"
                "    \n"
                "    :param dimension: dimension name of the path as used by :meth:`get_paths_data`, for example voltage\n"
                "    :param row: index of the row\n"
                "    :returns: list with the wave or :attr:`EisDataset.EMPTY_TRACK` if path or row do not exist\n")
            .def("get_impedances_dimensions", &EisDataset::getImpedancesDimensions,
                 "\n"
                 "    Get a list with numerator and denominator dimensions of the impedances\n"
                 "    \n"
                 "    :returns: list with pairs of numerator and denominator dimension\n")
            .def("get_impedances_names", &EisDataset::getImpedancesNames,
                 "\n"
                 "    Get a list with the names of the impedances\n"
                 "    \n"
                 "    In the same order as :meth:`get_impedances_dimensions`.\n"
                 "    \n"
                 "    :returns: list with the names\n")
            .def(
                "get_impedance_data_by_name",
                [](const EisDataset& self, const std::string& name) { return shared(self.getImpedanceDataByName(name)); },
                py::arg("impedance_name"),
                "\n"
                "    Get a :class:`quavel_link.ImpedanceData` object by the name the impedance was configured with\n"
                "    \n"
                "    The readable way to pick one spectrum out of a setup with several VEX4 cards instead of\n"
                "    remembering which signal path quotient belongs to which cell. An impedance configured\n"
                "    without a name goes by its \"numerator/denominator\" path quotient, so that this also works\n"
                "    on older data.\n"
                "    \n"
                "    :param impedance_name: name of the impedance\n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def(
                "get_impedances_data", [](const EisDataset& self) { return helpersToDict(self.getImpedancesData()); },
                "\n"
                "    Get a dictionary with all :class:`quavel_link.ImpedanceData` objects\n"
                "    \n"
                "    :returns: dictionary with pairs of numerator and denominator dimension as keys\n")
            .def(
                "get_impedance_data",
                [](const EisDataset& self, const std::string& numerator, const std::string& denominator) {
                    // The three get_impedance_data overloads take two, one and zero strings, so
                    // the argument count alone picks the overload, and a single string is always
                    // read as one dimension.
                    return shared(self.getImpedanceDataByDimensions(numerator, denominator));
                },
                py::arg("numerator_dimension"), py::arg("denominator_dimension"),
                "\n"
                "    Get a :class:`quavel_link.ImpedanceData` object which uses the passed dimension for numerator and "
                "denominator\n"
                "    \n"
                "    :param numerator_dimension: dimension of the numerator\n"
                "    :param denominator_dimension: dimension of the denominator\n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def(
                "get_impedance_data",
                [](const EisDataset& self, const std::string& dimension) {
                    // A single dimension may be numerator or denominator; which ImpedanceData is
                    // picked when several use it is decided by getImpedanceDataByDimension.
                    return shared(self.getImpedanceDataByDimension(dimension));
                },
                py::arg("dimension"),
                "\n"
                "    Get a :class:`quavel_link.ImpedanceData` object which uses the passed dimension\n"
                "    \n"
                "    :param dimension: numerator or denominator dimension\n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def(
                "get_impedance_data", [](const EisDataset& self) { return shared(self.getFirstImpedanceData()); },
                "\n"
                "    Get the first :class:`quavel_link.ImpedanceData` object\n"
                "    \n"
                "    :returns: :class:`quavel_link.ImpedanceData` object or :attr:`EisDataset.INVALID_IMPEDANCE_DATA`\n")
            .def("get_paths_dimensions", &EisDataset::getPathsDimensions,
                 "\n    Get a list with all available dimensions\n    \n    :returns: list with the dimension names\n")
            .def(
                "get_paths_data", [](const EisDataset& self) { return helpersToDict(self.getPathsData()); },
                "\n    Get a dictionary with all :class:`PathData` objects\n    \n    :returns: dictionary with the "
                "dimension names as keys\n")
            .def(
                "get_path_data",
                [](const EisDataset& self, const std::string& identifier) { return shared(self.getPathData(identifier)); },
                py::arg("identifier"),
                "\n    Get a :class:`PathData` object by identifier\n    \n    :param identifier: name of the "
                "potentiostat\n    :returns: :class:`PathData` object\n")
            .def("get_potentiostats_identifiers", &EisDataset::getPotentiostatsIdentifiers,
                 "\n    Get a list with all available potentiostat names\n    \n    :returns: list with the names\n")
            .def(
                "get_potentiostats_data", [](const EisDataset& self) { return helpersToDict(self.getPotentiostatsData()); },
                "\n    Get a dictionary with all :class:`PotentiostatData` objects\n    \n    :returns: dictionary with the "
                "potentiostat names as keys\n")
            .def(
                "get_potentiostat_data", [](const EisDataset& self) { return shared(self.getFirstPotentiostatData()); },
                "\n    Get the first :class:`PotentiostatData` object\n    \n    :returns: :class:`PotentiostatData` "
                "object or :attr:`EisDataset.INVALID_POTENTIOSTAT`\n")
            .def(
                "get_potentiostat_data",
                [](const EisDataset& self, const std::string& identifier) {
                    return shared(self.getPotentiostatData(identifier));
                },
                py::arg("identifier"),
                "\n    Get a :class:`PotentiostatData` by a potentiostat name\n    \n    :param identifier: name of the "
                "potentiostat\n    :returns: :class:`PotentiostatData` object or :attr:`EisDataset.INVALID_POTENTIOSTAT`\n")
            .def(
                "append",
                [](EisDataset& self, const EisDataset& toAppend, double timeOffset) {
                    // retireViewedIncludedEntries is called first, while self still holds the
                    // state that existing Python views were obtained from; the result of append is
                    // returned as is.
                    retireViewedIncludedEntries(self);
                    return self.append(toAppend, timeOffset);
                },
                py::arg("to_append"), py::arg("time_offset") = 0.0,
                "\n"
                "    Append a dataset by another\n"
                "    AFTER THAT OPERATION ALL HELPER OBJECTS ARE INVALID\n"
                "    \n"
                "    :param to_append: dataset to be appended to the data\n"
                "    :param time_offset: additional offset for the time track\n"
                "    :returns: true if append was successful\n")
            .def("__copy__", [](const EisDataset& self) { return std::make_shared<EisDataset>(self); })
            .def("__deepcopy__", [](const EisDataset& self, const py::dict&) { return std::make_shared<EisDataset>(self); })
            .def(
                "recreate_original_job", [](const EisDataset& self) { return recreateOriginalEisJob(self); },
                "\n"
                "    Recreate the original job that produced this dataset.\n"
                "    \n"
                "    Automatically detects the job type from the dataset metadata and returns\n"
                "    the corresponding job object with the original parameters and metadata.\n"
                "    \n"
                "    :returns: the recreated job object, or None if the job type is unknown or parameters are missing\n");
    });
}

void registerLiveRecords(Registration& r, py::module_& m) {
    py::class_<LiveDataRowEis> liveDataRowEisClass(m, "LiveDataRowEis");
    r.members([=]() mutable {
        // Every accessor copies its nested vectors into new Python lists, so a row's lists stay
        // unchanged whatever later happens to the row object.
        liveDataRowEisClass.def("get_impedances", [](const LiveDataRowEis& self) { return listsOfLists(self.getImpedances()); })
            .def("get_paths", [](const LiveDataRowEis& self) { return listsOfLists(self.getPaths()); })
            .def(
                "get_paths_waves", [](const LiveDataRowEis& self) { return listsOfLists(self.getPathsWaves()); },
                "\n"
                "    Get the waves of this row, one entry per sync path\n"
                "    \n"
                "    Waves are transmitted deduplicated: a row carries the wave data only if it is the first row\n"
                "    using its wave id; every following row that refers to the same wave id gets an empty list.\n"
                "    A script that needs the waves of all rows keeps the last non-empty wave per wave id. The\n"
                "    entries are ordered like the path data headers of the :class:`quavel_link.LiveDataHeaderEis`.\n"
                "    \n"
                "    :returns: list with one wave per sync path, empty lists for a referencing row\n")
            .def("get_async_paths", [](const LiveDataRowEis& self) { return listsOfLists(self.getAsyncPaths()); })
            .def("get_potentiostats", [](const LiveDataRowEis& self) { return listsOfLists(self.getPotentiostats()); })
            .def(
                "get_meta", [](const LiveDataRowEis& self) { return trackToList(self.getMeta()); },
                "\n"
                "    Get the meta values of this row\n"
                "    \n"
                "    The values are ordered like the meta columns of the header (``get_meta_data_header`` of\n"
                "    :class:`quavel_link.LiveDataHeaderEis`); look a value's index up by its dimension name in\n"
                "    ``quavel_link.TrackNames`` rather than hard-coding it. Devices supporting multisine add the\n"
                "    wave id and wave size columns, older ones send only frequency, periods and time.\n"
                "    \n"
                "    :returns: list with the meta values of the row\n");
    });

    // The class docstring is passed to the py::class_ constructor, so it exists before r.members
    // attaches the methods.
    py::class_<LiveDataWavesEis> liveDataWavesEisClass(m, "LiveDataWavesEis",
                                 "\n"
                                 "    A fragment of the waves currently being recorded.\n"
                                 "    \n"
                                 "    A preview event for displaying the running measurement, sent independently of the\n"
                                 "    data rows and not needed to build the result dataset. It covers the samples from the\n"
                                 "    offset up to the offset plus the length of a path's fragment, of a wave whose complete\n"
                                 "    length is the full wave size.\n");
    r.members([=]() mutable {
        // Same positional rule as for rows: entry i belongs to the i-th path data header, and an
        // empty fragment stays in place as an empty list.
        liveDataWavesEisClass.def(
                "get_waves", [](const LiveDataWavesEis& self) { return listsOfLists(self.getWaves()); },
                "\n"
                "    Get the wave fragment, one entry per sync path\n"
                "    \n"
                "    The entries are ordered like the path data headers of the header.\n"
                "    \n"
                "    :returns: list with one fragment per sync path\n")
            .def("get_offset", &LiveDataWavesEis::getOffset,
                 "\n"
                 "    Get the position of this fragment inside the complete wave\n"
                 "    \n"
                 "    :returns: index of the first sample of the fragment, 0 if the device does not send it\n")
            .def("get_full_wave_size", &LiveDataWavesEis::getFullWaveSize,
                 "\n"
                 "    Get the number of samples of the complete wave this fragment belongs to\n"
                 "    \n"
                 "    The value changes with the measured frequency and differs between the waves of one\n"
                 "    measurement.\n"
                 "    \n"
                 "    :returns: number of samples of the complete wave, 0 if the device does not send it\n");
    });
}

}  // namespace

// Runs registerHeaders, registerHelpers, registerDataset and registerLiveRecords in that order.
// Every class object is created during these calls, so each exists before any callback handed to
// r.members is invoked. The bases LiveDataHeader and DataSet must already be registered when this
// runs.
void init_eis_dataset(Registration& r, py::module_& m) {
    registerHeaders(r, m);
    registerHelpers(r, m);
    registerDataset(r, m);
    registerLiveRecords(r, m);
}

}  // namespace quavel::python
