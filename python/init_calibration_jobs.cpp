// The service jobs of the `calibration` submodule that read the filter usage matrix and read or
// set the mesh file. They follow the control-job pattern; their docstrings only warn.
#include "control_job_binding.hpp"
#include "registrations.hpp"

#include "quavel_link_json/jobs/calibration/jobs/calibration_jobs.hpp"

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quavel::python {
namespace {
// A spectrum given from Python. NaN keys are refused before they reach the ordered map, where a NaN
// key would compare equivalent to every key and silently displace or drop entries.
struct SpectrumArgument {
    // The wrapper type gives `SpectrumArgument` parameters the caster below instead of the generic
    // map conversion of CalibrationSpectrum. This is where the NaN check happens.
    CalibrationSpectrum spectrum;
};
}  // namespace
}  // namespace quavel::python

namespace pybind11::detail {

template <>
struct type_caster<quavel::python::SpectrumArgument> {
    // io_name gives the argument a broad signature (any mapping of float-like keys to complex-like
    // values) and the return value a concrete `dict[float, complex]`.
    PYBIND11_TYPE_CASTER(quavel::python::SpectrumArgument,
                         io_name("collections.abc.Mapping[typing.SupportsFloat, typing.SupportsComplex]",
                                 "dict[float, complex]"));

    bool load(handle src, bool convert) {
        // Lists and tuples pass PyMapping_Check because they support indexing, so sequences are
        // excluded explicitly. Returning false lets pybind11 try the next overload or raise its
        // TypeError.
        if (!src || !PyMapping_Check(src.ptr()) || PySequence_Check(src.ptr())) {
            return false;
        }
        // PyMapping_Items returns a new reference, which is stolen so it is released on every
        // return path.
        object items = reinterpret_steal<object>(PyMapping_Items(src.ptr()));
        if (!items) {
            // The Python error is cleared so that a failing `items()` reads as a plain mismatch,
            // not as a pending exception.
            PyErr_Clear();
            return false;
        }
        // Building into a local map means `value` is only assigned once every item has converted.
        // A failure midway leaves it untouched.
        quavel::CalibrationSpectrum spectrum;
        for (handle item : items) {
            if (!isinstance<tuple>(item) || len(item) != 2) {
                return false;
            }
            auto pair = reinterpret_borrow<tuple>(item);
            make_caster<double> key;
            make_caster<std::complex<double>> entry;
            // Passing `convert` through keeps pybind11's two-pass overload resolution: the strict
            // first pass accepts only the exact types.
            if (!key.load(pair[0], convert) || !entry.load(pair[1], convert)) {
                return false;
            }
            double k = cast_op<double>(key);
            // A NaN key throws a ValueError instead of returning false, so the call stops here
            // rather than falling through to another overload.
            if (std::isnan(k)) {
                throw value_error("spectrum keys must not be NaN");
            }
            // Keys that compare equal after conversion collapse into one entry, and the last value
            // wins. For example, keys `0.0` and `-0.0` give a single entry holding the second
            // value.
            spectrum[k] = cast_op<std::complex<double>>(entry);
        }
        value.spectrum = std::move(spectrum);
        return true;
    }

    // Converting back delegates to the normal map caster, which produces a new dict.
    static handle cast(const quavel::python::SpectrumArgument& src, return_value_policy policy, handle parent) {
        return make_caster<quavel::CalibrationSpectrum>::cast(src.spectrum, policy, parent);
    }
};

}  // namespace pybind11::detail

namespace quavel::python {

void init_calibrate_job(Registration& r, py::module_& m) {
    using Job = CalibrateJob;
    using Text = CalibrateParametersString;
    using Typed = CalibrateParameters;
    // `paths` is sent but shown by neither parameter class.
    py::class_<Job::SerializableParameterStruct> text(m, "CalibrateParametersStringPy");
    // The typed record has no JSON form, so no serializable wrapper exists for it; nothing creates
    // an instance of this class, which only shows the typed fields.
    py::class_<Typed> typed(m, "CalibrateParametersPy");
    // The job class is created now; its constructors and `parameters` attribute are attached in
    // the deferred callback.
    ControlJobClass<Job> cls(m, "CalibrateJob");

    r.members([text, typed, cls]() mutable {
        defLockedField(text, "calibration_type", &Text::calibration_type);
        defLockedField(text, "calibration_path", &Text::calibration_path);
        defLockedField(text, "indexes", &Text::indexes);
        // The typed record's attributes are plain `def_readwrite` members without any locking
        // wrapper.
        typed.def_readwrite("calibration_type", &Typed::calibration_type)
            .def_readwrite("calibration_path", &Typed::calibration_path)
            .def_readwrite("indexes", &Typed::indexes);

        const char* summary = "Calibrate job";
        const std::vector<std::vector<std::string_view>> description{{"This job starts a calibration of the passed type."}};
        // Overloads are tried in registration order. A string `calibration_type` matches here, a
        // CalibrationTypesEnum matches the next overload, and a call with no arguments also lands
        // here with "dc".
        cls.def(py::init([](std::string type, std::string path, std::vector<std::uint64_t> indexes,
                            std::vector<std::string> paths) {
                    return std::make_unique<Job>(
                        Text{std::move(type), std::move(path), std::move(indexes), std::move(paths)});
                }),
                py::arg("calibration_type") = "dc", py::arg("calibration_path") = "", py::arg("indexes") = py::list(),
                py::arg("paths") = py::list(),
                "\n    Calibrate job\n\n    This job starts a calibration of the passed type.\n\n"
                "    :param calibration_type: type of the calibration, only \"dc\" available\n");
        // The enum overload builds the typed record, and the job is constructed from it directly.
        cls.def(py::init([](CalibrationTypesEnum type, std::string path, std::vector<std::uint64_t> indexes,
                            std::vector<std::string> paths) {
                    return std::make_unique<Job>(Typed{type, std::move(path), std::move(indexes), std::move(paths)});
                }),
                py::arg("calibration_type") = CalibrationTypesEnum::DC, py::arg("calibration_path") = "",
                py::arg("indexes") = py::list(), py::arg("paths") = py::list(),
                keepDoc(controlJobDoc(Job{}.getJobName(), summary, description,
                                      {{"calibration_type", "type of the calibration, only CalibrationTypesEnum.DC available"}},
                                      {{"calibration_type", "\"dc\""}})));
        // Reading returns a reference to the job's own structure rather than a copy. Assigning
        // copies the whole structure in one step, and None raises a cast error (RuntimeError)
        // instead of a TypeError.
        cls.def_property(
            "parameters", [](Job& job) -> Job::SerializableParameterStruct& { return job.getParameters(); },
            [](Job& job, const Job::SerializableParameterStruct* value) {
                if (value == nullptr) {
                    throw py::cast_error("Unable to cast None to the parameters of the job");
                }
                job.getParameters() = *value;
            },
            "object with the parameters that were passed to the constructor of type "
            ":class:`quavel_link.calibration.CalibrateParametersStringPy`");
    });
}

void init_set_calibration_data_job(Registration& r, py::module_& m) {
    using Job = SetCalibrationDataJob;
    using S = Job::SerializableParameterStruct;
    using P = SetCalibrationDataParameters;
    py::class_<S> parameters(m, "SetCalibrationDataParametersPy");
    ControlJobClass<Job> cls(m, "SetCalibrationDataJob");

    r.members([parameters, cls]() mutable {
        defLockedField(parameters, "calibration_type", &P::calibration_type);
        defLockedField(parameters, "calibration_path", &P::calibration_path);
        defLockedField(parameters, "indexes", &P::indexes);
        defLockedField(parameters, "data_type", &P::data_type);
        defLockedField(parameters, "float_data", &P::float_data);
        defLockedField(parameters, "float_vector_data", &P::float_vector_data);
        // The getter copies the map out under `withFields`. The setter takes a SpectrumArgument,
        // so NaN keys are refused before the lock is taken.
        parameters.def_property(
            "spectra_data", [](const S& s) { return s.withFields([](const P& p) { return p.spectra_data; }); },
            [](S& s, SpectrumArgument value) {
                s.withFields([&](P& p) { p.spectra_data = std::move(value.spectrum); });
            });
        defLockedField(parameters, "string_data", &P::string_data);

        // One builder serves both constructors, passing the arguments in the field order of
        // SetCalibrationDataParameters.
        auto make = [](std::string type, std::string path, std::vector<std::uint64_t> indexes, std::string dataType,
                       double floatData, std::vector<double> floatVector, SpectrumArgument spectra, std::string text) {
            return std::make_unique<Job>(P{std::move(type), std::move(path), std::move(indexes), std::move(dataType),
                                           floatData, std::move(floatVector), std::move(spectra.spectrum),
                                           std::move(text)});
        };
        const char* doc = "\n    SetCalibrationDataJob - No customer should call this job\n";
        // `calibration_type` has no default here, so it must always be given; every other argument
        // is optional.
        cls.def(py::init([make](std::string type, std::string path, std::vector<std::uint64_t> indexes,
                                std::string dataType, double floatData, std::vector<double> floatVector,
                                SpectrumArgument spectra, std::string text) {
                    return make(std::move(type), std::move(path), std::move(indexes), std::move(dataType), floatData,
                                std::move(floatVector), std::move(spectra), std::move(text));
                }),
                py::arg("calibration_type"), py::arg("calibration_path") = "", py::arg("indexes") = py::list(),
                py::arg("data_type") = "", py::arg("float_data") = 0, py::arg("float_vector_data") = py::list(),
                py::arg("spectra_data") = py::dict(), py::arg("string_data") = "", doc);
        // The enum overload converts the type to its text with checkedCalibrationTypeToString and
        // then builds the job the same way as the string overload.
        cls.def(py::init([make](CalibrationTypesEnum type, std::string path, std::vector<std::uint64_t> indexes,
                                std::string dataType, double floatData, std::vector<double> floatVector,
                                SpectrumArgument spectra, std::string text) {
                    return make(checkedCalibrationTypeToString(type), std::move(path), std::move(indexes),
                                std::move(dataType), floatData, std::move(floatVector), std::move(spectra),
                                std::move(text));
                }),
                py::arg("calibration_type"), py::arg("calibration_path") = "", py::arg("indexes") = py::list(),
                py::arg("data_type") = "", py::arg("float_data") = 0, py::arg("float_vector_data") = py::list(),
                py::arg("spectra_data") = py::dict(), py::arg("string_data") = "", doc);
        defControlParameters<Job>(cls, "SetCalibrationDataParametersPy", "calibration");
    });
}

void init_get_calibration_data_job(Registration& r, py::module_& m) {
    using Job = GetCalibrationDataJob;
    using P = GetCalibrationDataParameters;
    py::class_<Job::SerializableParameterStruct> parameters(m, "GetCalibrationDataParametersPy");
    ControlJobClass<Job> cls(m, "GetCalibrationDataJob");

    r.members([parameters, cls]() mutable {
        defLockedField(parameters, "calibration_type", &P::calibration_type);
        defLockedField(parameters, "calibration_path", &P::calibration_path);
        defLockedField(parameters, "indexes", &P::indexes);

        const char* doc = "\n    GetCalibrationDataJob - No customer should call this job\n";
        cls.def(py::init([](std::string type, std::string path, std::vector<std::uint64_t> indexes) {
                    return std::make_unique<Job>(P{std::move(type), std::move(path), std::move(indexes)});
                }),
                py::arg("calibration_type"), py::arg("calibration_path") = "", py::arg("indexes") = py::list(), doc);
        cls.def(py::init([](CalibrationTypesEnum type, std::string path, std::vector<std::uint64_t> indexes) {
                    return std::make_unique<Job>(
                        P{checkedCalibrationTypeToString(type), std::move(path), std::move(indexes)});
                }),
                py::arg("calibration_type"), py::arg("calibration_path") = "", py::arg("indexes") = py::list(), doc);
        cls.def(
            "get_data",
            [](const Job& job) -> py::object {
                // The returned Python type follows the reported data type: float, list, dict or
                // str. Any other enumerator value raises a RuntimeError.
                switch (job.getCalibrationDataType()) {
                    case CalibrationDataTypeEnum::FLOAT:
                        return py::float_(job.getFloatData());
                    case CalibrationDataTypeEnum::FLOAT_VECTOR:
                        return py::cast(job.getFloatVectorData());
                    case CalibrationDataTypeEnum::SPECTRA:
                        return py::cast(job.getSpectraData());
                    case CalibrationDataTypeEnum::STRING:
                        return py::cast(job.getStringData());
                    default:
                        throw std::runtime_error("Unknown calibration data type");
                }
            },
            "\n    ");
        cls.def("get_calibration_data_type", &Job::getCalibrationDataType, "\n    ");
        cls.def("get_float_data", &Job::getFloatData, "\n    ");
        cls.def("get_float_vector_data", &Job::getFloatVectorData, "\n    ");
        cls.def("get_spectra_data", &Job::getSpectraData, "\n    ");
        cls.def("get_string_data", &Job::getStringData, "\n    ");
        defControlParameters<Job>(cls, "GetCalibrationDataParametersPy", "calibration");
    });
}

void init_get_mesh_json_file_job(Registration& r, py::module_& m) {
    using Job = GetMeshJsonFileJob;
    ControlJobClass<Job> cls(m, "GetMeshJsonFileJob");
    r.members([cls]() mutable {
        defControlInit<Job>(cls, "\n    GetMeshJsonFileJob job - No customer should call this job\n");
        cls.def(
            "get_job_result",
            [](const Job& job) {
                // The result is copied byte for byte into a new `bytes` object; an empty result
                // gives `b''`.
                std::vector<std::byte> content = job.getJobResult();
                return py::bytes(reinterpret_cast<const char*>(content.data()), content.size());
            },
            "\n    Get the queried mesh file contents.\n\n    :returns: bytes object with the file contents\n");
    });
}

void init_set_mesh_json_file_job(Registration& r, py::module_& m) {
    using Job = SetMeshJsonFileJob;
    // No JSON example: the field's example text is never shown.
    auto resource = controlField("resource_id", &SetMeshJsonFileParameters::resource_id, "", "\"\"");
    bindControlParameters<Job>(r, m, "SetMeshJsonFileParametersPy", resource);
    ControlJobClass<Job> cls(m, "SetMeshJsonFileJob");
    r.members([cls, resource]() mutable {
        defControlInit<Job>(cls, "\n    SetMeshJsonFileJob - No customer should call this job\n", resource);
        defControlParameters<Job>(cls, "SetMeshJsonFileParametersPy", "calibration");
    });
}

void init_get_filter_usage_matrix_job(Registration& r, py::module_& m) {
    // FilterUsageMatrix is registered in this module with a default constructor and a read/write
    // `matrix` attribute.
    py::class_<FilterUsageMatrix> matrix(m, "FilterUsageMatrix");
    using Job = GetFilterUsageMatrixJob;
    auto path = controlField("vex4_path", &GetFilterUsageMatrixParameters::vex4_path, "", "\"\"");
    bindControlParameters<Job>(r, m, "GetFilterUsageMatrixParametersPy", path);
    ControlJobClass<Job> cls(m, "GetFilterUsageMatrixJob");
    // The matrix class is captured alongside the job class so that all members are attached in the
    // same deferred pass.
    r.members([matrix, cls, path]() mutable {
        matrix.def(py::init<>()).def_readwrite("matrix", &FilterUsageMatrix::matrix, "filter matrix");
        defControlInit<Job>(cls, "\n    GetFilterUsageMatrixJob job - No customer should call this job\n", path);
        defControlParameters<Job>(cls, "GetFilterUsageMatrixParametersPy", "calibration");
        defJobResult(cls, "\n    ");
    });
}

}  // namespace quavel::python
