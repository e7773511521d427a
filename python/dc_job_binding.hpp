#pragma once

// The one binding pattern of the DC measurement jobs. A unit lists its structure's fields in
// DECLARATION order (the order of the Python attributes and keywords); the JSON key order comes from
// the structure's description and differs for some jobs, so neither is derived from the other.
//
// Per job: a parameter class "<P>Py" without constructor, one read/write attribute per field; a job
// class "<Job>Job" on AbstractMeasurementJob with a keyword factory and the read/write `parameters`
// attribute, which reads as a view of the job's own structure and copies all fields when assigned.
// Fields are read and written under the structure's lock: `do_job` reads them on another thread
// with the interpreter lock released.

#include "parameter_fields.hpp"
#include "registrations.hpp"

#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/jobs/stop_conditions/abstract_stop_condition.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quavel::python {

namespace py = pybind11;

template <class Job>
using ParameterClass = py::class_<typename Job::SerializableParameterStruct>;

template <class Job>
using JobClass = py::class_<Job, AbstractMeasurementJob>;

// The parameter class and its attributes, in the order the fields are given.
template <class Job, class... Fields>
ParameterClass<Job> bindParameterClass(Registration& r, py::module_& m, const char* name, Fields... fields) {
    using P = typename Job::Parameters;
    using S = typename Job::SerializableParameterStruct;
    static_assert((std::is_same_v<typename Fields::Structure, P> && ...));
    using Described = boost::describe::describe_members<P, boost::describe::mod_public>;
    static_assert(sizeof...(Fields) == boost::mp11::mp_size<Described>::value, "one entry per field of the structure");

    ParameterClass<Job> cls(m, name);
    r.members([cls, fields...]() mutable {
        (cls.def_property(
             fields.name,
             [member = fields.member](const S& s) { return s.withFields([&](const P& p) { return p.*member; }); },
             [member = fields.member](S& s, const typename Fields::Type& value) {
                 s.withFields([&](P& p) { p.*member = value; });
             }),
         ...);
    });
    return cls;
}

// The job's members: constructor (fields, then meta_data and stop_conditions) and `parameters`.
template <class Job, class... Fields>
void defJobMembers(JobClass<Job>& cls, const char* initDoc, const char* parametersDoc, Fields... fields) {
    using P = typename Job::Parameters;
    using S = typename Job::SerializableParameterStruct;

    cls.def(py::init([fields...](typename Fields::Type... values, const py::dict& metaData,
                                 AbstractMeasurementJob::StopConditions stopConditions) {
                // Keys and values must be text; anything else is the binding layer's cast error.
                auto meta = py::cast<AbstractMeasurementJob::MetaData>(metaData);
                P parameters{};
                ((parameters.*(fields.member) = std::move(values)), ...);
                return std::make_unique<Job>(parameters, meta, std::move(stopConditions));
            }),
            fields.arg()..., py::arg("meta_data") = py::dict(), py::arg("stop_conditions") = py::list(), initDoc);
    cls.def_property(
        "parameters", [](Job& job) -> S& { return job.getParameters(); },
        [](Job& job, const S* value) {
            // None is refused with a RuntimeError; a reference_cast_error would pass as a TypeError.
            if (value == nullptr) {
                throw py::cast_error("Unable to cast None to the parameters of the job");
            }
            job.getParameters() = *value;
        },
        parametersDoc);
}

// The job class; its members are defined once all classes exist.
template <class Job, class... Fields>
JobClass<Job> bindJobClass(Registration& r, py::module_& m, const char* name, const char* initDoc,
                           const char* parametersDoc, Fields... fields) {
    JobClass<Job> cls(m, name);
    r.members([cls, initDoc, parametersDoc, fields...]() mutable {
        defJobMembers<Job>(cls, initDoc, parametersDoc, fields...);
    });
    return cls;
}

// The common case: one parameter class, then its job class.
template <class Job, class... Fields>
void bindDcJob(Registration& r, py::module_& m, const char* parametersName, const char* jobName, const char* initDoc,
               const char* parametersDoc, Fields... fields) {
    bindParameterClass<Job>(r, m, parametersName, fields...);
    bindJobClass<Job>(r, m, jobName, initDoc, parametersDoc, fields...);
}

}  // namespace quavel::python
