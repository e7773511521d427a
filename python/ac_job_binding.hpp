#pragma once

// The binding pattern of the impedance jobs: the DC pattern without stop conditions, with counts
// (unsigned 64-bit, so negative numbers and floats are refused), lists of table entries, and
// optional fields (drift_correction, multisine_wave_in_result) that read None when unset.
//
// A unit lists its structure's fields in declaration order, which is also the order of the
// keywords; every keyword form ends with `meta_data`. Fields are read and written under the
// structure's lock, as `do_job` reads them on another thread with the interpreter lock released.

#include "registrations.hpp"

#include "quavel_json_common/json_common/job_parameters/eis_parameters.hpp"
#include "quavel_link_json/jobs/ac/ac_measurement_job.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// A required keyword stored in a plain member.
template <class P, class T>
struct AcField {
    using Structure = P;
    using Type = T;
    const char* name;
    T P::*member;
    const char* doc;

    py::arg arg() const { return py::arg(name); }
};

// A keyword with a default whose member is optional: every constructor sets it.
template <class P, class T>
struct AcOptionalField {
    using Structure = P;
    using Type = T;
    const char* name;
    std::optional<T> P::*member;
    T defaultValue;
    const char* doc;

    py::arg_v arg() const { return py::arg_v(name, defaultValue); }
};

template <class P, class T>
AcField<P, T> acField(const char* name, T P::*member, const char* doc = nullptr) {
    return {name, member, doc};
}

template <class P, class T>
AcOptionalField<P, T> acOptional(const char* name, std::optional<T> P::*member, T defaultValue,
                                 const char* doc = nullptr) {
    return {name, member, std::move(defaultValue), doc};
}

// One read/write attribute per field on a class over P itself.
template <class Cls, class... Fields>
void bindPlainAttributes(Cls& cls, Fields... fields) {
    using P = typename Cls::type;
    (
        [&] {
            using Stored = std::remove_cvref_t<decltype(std::declval<P&>().*(fields.member))>;
            auto getter = [member = fields.member](const P& p) { return p.*member; };
            auto setter = [member = fields.member](P& p, const Stored& value) { p.*member = value; };
            if (fields.doc != nullptr) {
                cls.def_property(fields.name, getter, setter, fields.doc);
            } else {
                cls.def_property(fields.name, getter, setter);
            }
        }(),
        ...);
}

// One attribute of a parameter class, read and written under the structure's lock.
template <class Job, class Field>
void defLockedAcAttribute(py::class_<typename Job::SerializableParameterStruct>& cls, bool withDocs,
                          const Field& field) {
    using P = typename Job::Parameters;
    using S = typename Job::SerializableParameterStruct;
    using Stored = std::remove_cvref_t<decltype(std::declval<P&>().*(field.member))>;
    auto getter = [member = field.member](const S& s) { return s.withFields([&](const P& p) { return p.*member; }); };
    auto setter = [member = field.member](S& s, const Stored& value) {
        s.withFields([&](P& p) { p.*member = value; });
    };
    if (withDocs && field.doc != nullptr) {
        cls.def_property(field.name, getter, setter, field.doc);
    } else {
        cls.def_property(field.name, getter, setter);
    }
}

// The parameter class of a job ("<P>Py"): no constructor, one attribute per field, read and
// written under the structure's lock. Attribute docstrings only where `withDocs`.
template <class Job, class... Fields>
py::class_<typename Job::SerializableParameterStruct> bindAcParameterClass(Registration& r, py::module_& m,
                                                                           const char* name, bool withDocs,
                                                                           Fields... fields) {
    py::class_<typename Job::SerializableParameterStruct> cls(m, name);
    r.members([cls, withDocs, fields...]() mutable { (defLockedAcAttribute<Job>(cls, withDocs, fields), ...); });
    return cls;
}

inline AbstractMeasurementJob::MetaData metaDataFrom(const py::dict& metaData) {
    // Keys and values must be text; anything else is the binding layer's cast error.
    return py::cast<AbstractMeasurementJob::MetaData>(metaData);
}

// The structure filled from the keyword values, field i from value i.
template <class P, class... Fields>
P fillParameters(const std::tuple<Fields...>& fields, typename Fields::Type... values) {
    P p{};
    std::apply([&](const auto&... f) { ((p.*(f.member) = std::move(values)), ...); }, fields);
    return p;
}

// The keyword form: the fields, then meta_data.
template <class Job, class... Fields>
void defKeywordInit(py::class_<Job, AbstractMeasurementJob>& cls, const char* doc, Fields... fields) {
    using P = typename Job::Parameters;
    cls.def(py::init([fields = std::make_tuple(fields...)](typename Fields::Type... values, const py::dict& metaData) {
                auto meta = metaDataFrom(metaData);
                P p = fillParameters<P>(fields, std::move(values)...);
                return std::make_unique<Job>(p, meta);
            }),
            fields.arg()..., py::arg("meta_data") = py::dict(), doc);
}

// The constructor of a plain value class over P from its fields.
template <class Cls, class... Fields>
void defPlainInit(Cls& cls, const char* doc, Fields... fields) {
    using P = typename Cls::type;
    cls.def(py::init([fields = std::make_tuple(fields...)](typename Fields::Type... values) {
                return fillParameters<P>(fields, std::move(values)...);
            }),
            fields.arg()..., doc);
}

// `parameters`: reads as a view of the job's own structure, copies all fields when assigned.
template <class Job>
void defParametersProperty(py::class_<Job, AbstractMeasurementJob>& cls, const char* doc) {
    using S = typename Job::SerializableParameterStruct;
    cls.def_property(
        "parameters", [](Job& job) -> S& { return job.getParameters(); },
        [](Job& job, const S* value) {
            if (value == nullptr) {
                throw py::cast_error("Unable to cast None to the parameters of the job");
            }
            job.getParameters() = *value;
        },
        doc);
}

// Dict forms: a plain item lookup (KeyError for a missing key), then the binding layer's
// conversion (its cast error for a value that does not convert).
template <class T>
T dictItem(const py::dict& dict, const char* key) {
    return py::cast<T>(py::object(dict[py::str(key)]));
}

// Each element a dict, or made one by the Python dict type (pairs work, other objects do not).
inline py::dict asDict(const py::handle& item) {
    if (py::isinstance<py::dict>(item)) {
        return py::reinterpret_borrow<py::dict>(item);
    }
    return py::dict(py::reinterpret_borrow<py::object>(item));
}

}  // namespace quavel::python

namespace quavel::python {

// Shared by the table jobs' dict forms (init_eis_jobs.cpp): "spectrum" and "drift_correction".
std::vector<EisParametersFrequencyTableEntry> spectrumFromDict(const py::dict& table);
DriftCorrection driftFromDict(const py::dict& table);

}  // namespace quavel::python
