#pragma once

// The one binding pattern of the control, query and utility jobs. A unit lists its structure's fields
// once, in declaration order, each with its keyword description and an example value; the parameter
// class, the job's constructor and the constructor's docstring with its JSON example all come from
// that list.
//
// Control jobs take no metadata or stop conditions. Fields are read and written under the structure's
// lock, as for the measurement jobs: `do_job` reads them on another thread with the interpreter lock
// released.

#include "registrations.hpp"

#include "quavel_link_json/jobs/measurementjob.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quavel::python {

namespace py = pybind11;

// One field: keyword and attribute name, member, the keyword's ":param" text and the JSON text of its
// example value. A defaulted field also carries its keyword's default.
template <class P, class T>
struct ControlField {
    using Structure = P;
    using Type = T;
    const char* name;
    T P::*member;
    const char* description;
    const char* example;

    py::arg arg() const { return py::arg(name); }
};

template <class P, class T>
struct DefaultedControlField : ControlField<P, T> {
    py::object defaultValue;

    py::arg_v arg() const { return py::arg_v(this->name, defaultValue); }
};

template <class P, class T>
ControlField<P, T> controlField(const char* name, T P::*member, const char* description, const char* example) {
    return {name, member, description, example};
}

template <class P, class T>
DefaultedControlField<P, T> controlField(const char* name, T P::*member, const char* description, const char* example,
                                         py::object defaultValue) {
    return {{name, member, description, example}, std::move(defaultValue)};
}

// Keeps the generated docstrings for the life of the process.
inline const char* keepDoc(std::string text) {
    static std::deque<std::string> docs;
    return docs.emplace_back(std::move(text)).c_str();
}

struct ParamLine {
    const char* name;
    const char* description;
};

// The job docstring: summary, description paragraphs (each a list of lines), ":param" lines and the
// collapsible example of the "/job/start" request. `examples` are the "key": value pairs in order.
inline std::string controlJobDoc(std::string_view wireName, std::string_view summary,
                                 const std::vector<std::vector<std::string_view>>& paragraphs,
                                 const std::vector<ParamLine>& params,
                                 const std::vector<std::pair<std::string_view, std::string_view>>& examples,
                                 std::string_view requestStem = {}) {
    std::string doc = "\n";
    auto line = [&](std::string_view indent, std::string_view text) {
        if (!text.empty()) {
            doc.append(indent).append(text);
        }
        doc += '\n';
    };
    line("    ", summary);
    line("", "");
    for (const auto& paragraph : paragraphs) {
        for (auto text : paragraph) {
            line("    ", text);
        }
        line("", "");
    }
    if (!params.empty()) {
        for (const auto& p : params) {
            line("    ", std::string(":param ") + p.name + ": " + p.description);
        }
        line("", "");
    }
    line("    ", ".. collapse:: WebSocket JSON Example");
    line("", "");
    line("       ", ".. code-block:: json");
    line("", "");
    const std::string_view j = "          ";
    std::string requestId(requestStem.empty() ? wireName : requestStem);
    for (auto& c : requestId) {
        if (c == '_') {
            c = '-';
        }
    }
    line(j, "{");
    line(j, "  \"do\": \"/job/start\",");
    line(j, "  \"job\": {");
    line(j, "    \"type\": \"" + std::string(wireName) + "\",");
    if (examples.empty()) {
        line(j, "    \"parameters\": {}");
    } else {
        line(j, "    \"parameters\": {");
        for (std::size_t i = 0; i < examples.size(); ++i) {
            line(j, "      \"" + std::string(examples[i].first) + "\": " + std::string(examples[i].second) +
                        (i + 1 < examples.size() ? "," : ""));
        }
        line(j, "    }");
    }
    line(j, "  },");
    line(j, "  \"request_id\": \"" + requestId + "-job-uuid-example\"");
    line(j, "}");
    return doc;
}

template <class Job, class... Fields>
const char* controlJobDocFromFields(std::string_view summary, const std::vector<std::vector<std::string_view>>& paragraphs,
                                    const Fields&... fields) {
    return keepDoc(controlJobDoc(Job{}.getJobName(), summary, paragraphs, {ParamLine{fields.name, fields.description}...},
                                 {std::pair<std::string_view, std::string_view>{fields.name, fields.example}...}));
}

template <class Job>
using ControlParameterClass = py::class_<typename Job::SerializableParameterStruct>;

template <class Job>
using ControlJobClass = py::class_<Job, AbstractMeasurementJob>;

// A read/write attribute over one field, read and written under the structure's lock.
template <class S, class P, class T>
void defLockedField(py::class_<S>& cls, const char* name, T P::*member) {
    cls.def_property(
        name, [member](const S& s) { return s.withFields([&](const P& p) { return p.*member; }); },
        [member](S& s, const T& value) { s.withFields([&](P& p) { p.*member = value; }); });
}

// The parameter class and one read/write attribute per field, in the order given.
template <class Job, class... Fields>
ControlParameterClass<Job> bindControlParameters(Registration& r, py::module_& m, const char* name,
                                                 const Fields&... fields) {
    using P = typename Job::Parameters;
    static_assert((std::is_same_v<typename Fields::Structure, P> && ...));
    using Described = boost::describe::describe_members<P, boost::describe::mod_public>;
    static_assert(sizeof...(Fields) == boost::mp11::mp_size<Described>::value, "one entry per field of the structure");

    ControlParameterClass<Job> cls(m, name);
    r.members([cls, fields...]() mutable { (defLockedField(cls, fields.name, fields.member), ...); });
    return cls;
}

// `__init__` over the fields, in field order, with empty metadata and no stop conditions.
template <class Job, class... Fields>
void defControlInit(ControlJobClass<Job>& cls, const char* doc, const Fields&... fields) {
    using P = typename Job::Parameters;
    if constexpr (sizeof...(Fields) == 0) {
        cls.def(py::init([]() { return std::make_unique<Job>(); }), doc);
    } else {
        cls.def(py::init([members = std::make_tuple(fields.member...)](typename Fields::Type... values) {
                    P parameters{};
                    std::apply([&](auto... member) { ((parameters.*member = std::move(values)), ...); }, members);
                    return std::make_unique<Job>(parameters);
                }),
                fields.arg()..., doc);
    }
}

// The read/write `parameters` attribute: reading gives a view of the job's own structure; writing
// copies all fields of an object of the same class.
template <class Job>
void defControlParameters(ControlJobClass<Job>& cls, const char* parameterClassName,
                          const char* submodule = "control") {
    using S = typename Job::SerializableParameterStruct;
    cls.def_property(
        "parameters", [](Job& job) -> S& { return job.getParameters(); },
        [](Job& job, const S* value) {
            if (value == nullptr) {
                throw py::cast_error("Unable to cast None to the parameters of the job");
            }
            job.getParameters() = *value;
        },
        keepDoc(std::string("object with the parameters that were passed to the constructor of type "
                            ":class:`quavel_link.") +
                submodule + "." + parameterClassName + "`"));
}

// The parameter object of a parameterless query job. All such jobs share one empty C++ structure,
// which can be bound only once, so each job's parameter class is a distinct empty view instead; it
// keeps the job alive like the other parameter objects.
template <class Job>
struct NoParameters {};

template <class Job>
ControlJobClass<Job> bindParameterlessQueryJob(Registration& r, py::module_& m, const char* parameterClassName,
                                               const char* jobClassName, const char* doc) {
    py::class_<NoParameters<Job>>(m, parameterClassName);
    ControlJobClass<Job> cls(m, jobClassName);
    r.members([cls, parameterClassName, doc]() mutable {
        defControlInit<Job>(cls, doc);
        cls.def_property(
            "parameters", py::cpp_function([](Job&) { return NoParameters<Job>{}; }, py::keep_alive<0, 1>()),
            [](Job&, const NoParameters<Job>&) {},  // nothing to copy
            keepDoc(std::string("object with the parameters that were passed to the constructor of type "
                                ":class:`quavel_link.control.") +
                    parameterClassName + "`"));
    });
    return cls;
}

// `get_job_result`: a copy of the stored result.
template <class Job>
void defJobResult(ControlJobClass<Job>& cls, const char* doc) {
    cls.def("get_job_result", [](const Job& job) { return job.getJobResult(); }, doc);
}

}  // namespace quavel::python
