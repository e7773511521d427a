/*
 * Adds the DC dataset class to Python as a subclass of DataSet, sharing ownership through
 * std::shared_ptr. Track data leaves C++ through trackToList, the header through
 * shareSnapshotView, and included datasets through includedDatasetViews bound to the dataset's
 * Python object. append calls retireViewedIncludedEntries before it changes the dataset, so the
 * entries behind earlier views are handled first. Both __copy__ and __deepcopy__ build a new
 * DcDataset with the copy constructor, and recreate_original_job hands the work to
 * recreateOriginalDcJob. As in the other binding files, methods are added inside an r.members
 * lambda.
 */
#include "registrations.hpp"

#include "dataset_references.hpp"
#include "job_recreation.hpp"

#include "datasets/dc_dataset.hpp"

#include <pybind11/stl.h>

#include <memory>

namespace quavel::python {

// DataSet must already be registered by init_dataset when this class object is created, since
// pybind11 rejects an unknown base.
void init_dc_dataset(Registration& r, py::module_& m) {
    py::class_<DcDataset, DataSet, std::shared_ptr<DcDataset>> dcDatasetClass(m, "DcDataset");
    r.members([=]() mutable {
        // The static property ignores the class object it is given and runs trackToList on every
        // read, so Python code should compare against EMPTY_TRACK with == rather than identity.
        dcDatasetClass.def_property_readonly_static("EMPTY_TRACK",
                                          [](const py::object&) { return trackToList(*DcDataset::EMPTY_TRACK); })
            .def(py::init<>(), "\n    Class which contains DC data.\n")
            .def("get_dc_dimensions", &DcDataset::getDcDimensions,
                 "\n"
                 "    Get a list of all track dimension names\n"
                 "    \n"
                 "    :returns: list with the names\n")
            .def(
                "get_dc_tracks",
                [](const DcDataset& self) {
                    // Keys come from the dimension names; if getDcTracks yielded the same name
                    // twice, the later track would overwrite the earlier one. Tracks named t and U
                    // give {'t': [...], 'U': [...]}.
                    py::typing::Dict<py::str, py::typing::List<double>> tracks;
                    for (const auto& [dimension, track] : self.getDcTracks()) {
                        tracks[py::str(dimension)] = trackToList(*track);
                    }
                    return tracks;
                },
                "\n"
                "    Get a dictionary with all tracks\n"
                "    \n"
                "    Keys are a dimension and values are the data as a list of floats.\n"
                "    \n"
                "    :returns: dictionary with the data\n")
            .def(
                "get_dc_track", [](const DcDataset& self, const std::string& dimension) {
                    // The result of getDcTrack is dereferenced without a check, so this relies on
                    // it never being null; the docstring ties unknown names to the EMPTY_TRACK
                    // contents.
                    return trackToList(*self.getDcTrack(dimension));
                },
                py::arg("dimension"),
                "\n"
                "    Get the data track by a dimension name\n"
                "    \n"
                "    :param dimension: name of the dimension to search in columns\n"
                "    :returns: list of data points for the track :attr:`DcDataset.EMPTY_TRACK` if the dimension does not "
                "exist\n")
            .def(
                "get_header", [](const DcDataset& self) { return shareSnapshotView(self.getHeader()); },
                "\n"
                "    Get the header object\n"
                "    \n"
                "    :returns: header object\n")
            .def(
                "get_tracks",
                [](const DcDataset& self) {
                    // The result is bound to a named local so whatever it owns stays alive across
                    // the loop; it is dereferenced, so getTracks must not return null. Tracks come
                    // out in the container's order.
                    const auto tracks = self.getTracks();
                    py::typing::List<py::typing::List<double>> list;
                    for (const Track& track : *tracks) {
                        list.append(trackToList(track));
                    }
                    return list;
                },
                "\n"
                "    Get all data tracks\n"
                "    \n"
                "    :returns: list of lists containing the data points for the tracks\n")
            .def(
                "get_row_count", [](const DcDataset& self) { return static_cast<const AbstractDataset&>(self).getRowCount(); },
                "\n"
                "    Get number of measured points\n"
                "    \n"
                "    :returns: number of points\n")
            .def("index_of", &DcDataset::indexOf, py::arg("column_header"),
                 "\n"
                 "    Get the index of the column by a header object\n"
                 "    \n"
                 "    :param column_header: name of the header to search\n"
                 "    :returns: index or -1 if not found\n")
            .def(
                "index_of_dimension",
                [](const DcDataset& self, const std::string& dimensionName) { return self.indexOfDimension(dimensionName); },
                py::arg("dimension_name"),
                "\n"
                "    Get the index of the column by a dimension name\n"
                "    \n"
                "    :param dimension_name: name of the dimension to search in columns\n"
                "    :returns: index or -1 if not found\n")
            .def(
                "index_of_urn", [](const DcDataset& self, const std::string& urn) { return self.indexOfUrn(urn); },
                py::arg("urn"),
                "\n"
                "    Get the index of the column by a urn\n"
                "    \n"
                "    :param urn: urn to search in columns\n"
                "    :returns: index or -1 if not found\n")
            .def(
                "append",
                [](DcDataset& self, const DcDataset& toAppend, double timeOffset) {
                    // Placed before append so it acts on the included entries as they stood when
                    // get_included_datasets handed out views, before append can change them.
                    retireViewedIncludedEntries(self);
                    // Returns the success flag from DcDataset::append; with the default
                    // time_offset of 0.0 the appended time values get no extra offset.
                    return self.append(toAppend, timeOffset);
                },
                py::arg("to_append"), py::arg("time_offset") = 0.0,
                "\n"
                "    Append a dataset by another.\n"
                "    \n"
                "    :param to_append: dataset to be appended to the data\n"
                "    :param time_offset: additional offset for the time track\n"
                "    :returns: true if append was successful\n")
            .def(
                "get_included_datasets",
                [](DcDataset& self) { return includedDatasetViews(self, pythonObjectOf(self)); },
                "\n"
                "    Get included datasets\n"
                "    \n"
                "    :returns: list with pairs. First item type and second item number of rows.\n")
            .def("__copy__", [](const DcDataset& self) { return std::make_shared<DcDataset>(self); })
            .def("__deepcopy__", [](const DcDataset& self, const py::dict&) { return std::make_shared<DcDataset>(self); })
            .def(
                "recreate_original_job", [](const DcDataset& self) { return recreateOriginalDcJob(self); },
                "\n"
                "    Recreate the original job that produced this dataset.\n"
                "    \n"
                "    Automatically detects the job type from the dataset metadata and returns\n"
                "    the corresponding job object with the original parameters, metadata, and stop conditions.\n"
                "    \n"
                "    :returns: the recreated job object, or None if the job type is unknown or parameters are missing\n");
    });
}

}  // namespace quavel::python
