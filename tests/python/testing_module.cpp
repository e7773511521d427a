// Test-only companion of _quavel_link: hands error objects to Python the way library calls
// will, so the bindings can be tested without a device. Built with the tests, never installed.
#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "datasets/job_result_dataset.hpp"
#include "discovery/auto_discovery.hpp"
#include "quavel_json_common/json_common/configuration/device/websocket_connection_info.hpp"
#include "quavel_json_common/json_common/configuration/hardware_settings.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_status.hpp"
#include "quavel_json_common/json_common/configuration/settings_set.hpp"
#include "quavel_json_common/json_common/jobs/switch_on_info.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"
#include "quavel_json_common/json_common/logging/error_object.hpp"
#include "quavel_json_common/json_common/resources/resource_info.hpp"
#include "quavel_link_json/jobs/common/jobinfo_json.hpp"
#include "quavel_link_json/jobs/common/jobrequest_json.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"
#include "quavel_link_json/link_ll_ssl_impl.hpp"
#include "quavel_link_json/tls_records.hpp"

#include "conversions.hpp"

#include <boost/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace py = pybind11;
using namespace quavel;

namespace {

ErrorParameter toParameter(py::handle value) {
    if (PyBool_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<0>, value.ptr() == Py_True);
    }
    if (PyFloat_Check(value.ptr())) {
        return ErrorParameter(std::in_place_index<1>, py::cast<double>(value));
    }
    if (PyLong_Check(value.ptr())) {
        if (py::cast<py::int_>(value) > py::int_(INT64_MAX)) {
            return ErrorParameter(std::in_place_index<3>, py::cast<std::uint64_t>(value));
        }
        return ErrorParameter(std::in_place_index<2>, py::cast<std::int64_t>(value));
    }
    return ErrorParameter(std::in_place_index<4>, py::cast<std::string>(value));  // str, or bytes as they are
}

boost::json::value parseJson(const std::string& text) {
    return boost::json::parse(text);
}

// Every certificate of a PEM text, summarised the way a TLS connect does.
std::vector<TlsCertificateInfo> summarizePem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::vector<TlsCertificateInfo> chain;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        chain.push_back(summarizeCertificate(certificate));
        X509_free(certificate);
    }
    if (chain.empty()) {
        throw std::invalid_argument("no certificate in the PEM text");
    }
    return chain;
}

}  // namespace

PYBIND11_MODULE(_quavel_link_testing, m) {
    py::module_::import("_quavel_link");

    m.def("make_error", [](std::uint64_t number, std::string message, const py::list& parameters) {
        ErrorObject error(static_cast<ErrorCodeEnum>(number), std::move(message));
        for (auto parameter : parameters) {
            error.message_parameters.push_back(toParameter(parameter));
        }
        return error;
    });
    m.def("default_error", [] { return ErrorObject(); });
    // The interpreter's thread states, one per thread that is known to it right now.
    m.def("thread_state_count", [] {
        int count = 0;
        for (PyThreadState* state = PyInterpreterState_ThreadHead(PyInterpreterState_Main()); state != nullptr;
             state = PyThreadState_Next(state)) {
            ++count;
        }
        return count;
    });
    m.def("error_from_json", [](const std::string& text) {
        return boost::json::value_to<ErrorObject>(boost::json::parse(text));
    });
    m.def("error_to_json", [](const ErrorObject& error) { return boost::json::serialize(boost::json::value_from(error)); });
    m.def("buffer_to_bytes", [](const py::buffer& buffer) {
        auto bytes = quavel::python::bufferToByteVector(buffer);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), static_cast<py::ssize_t>(bytes.size()));
    });
    m.def("expected_list", [](bool ok) -> py::object {
        if (ok) {
            return quavel::python::expectedToUnion(Expected<std::vector<int>>(std::vector<int>{1, 2, 3}));
        }
        return quavel::python::expectedToUnion(
            Expected<std::vector<int>>(ErrorFactory::makeError<ErrorCodeEnum::JSON_OBJECT_EXPECTED>()));
    });
    m.def("bytes_or_error", [](bool ok) {
        std::vector<std::uint8_t> data{1, 2, 3};
        return quavel::python::bytesOrError(data, ok ? ErrorObject() : ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>());
    });
    // Calls `callable` `count` times from a library-style thread that has no Python thread state.
    m.def("call_from_thread", [](py::object callable, int count) {
        quavel::python::PythonCallable adapter(std::move(callable));
        {
            py::gil_scoped_release release;
            std::thread worker([&adapter, count] {
                for (int i = 0; i < count; ++i) {
                    adapter(i, std::string("text"), ErrorFactory::makeError<ErrorCodeEnum::OUT_OF_MEMORY>());
                }
                adapter(std::string("\xff\xfe invalid utf-8"));
            });
            worker.join();
        }
    });
    m.def("timed_out_error", [] {
        return boost::json::value_to<ErrorObject>(
            boost::json::value(ErrorFactory::makeJsonError<ErrorCodeEnum::OPERATION_TIMED_OUT>()));
    });

    // Records that only the device fills, read with the library's own readers.
    m.def("job_info_from_json", [](const std::string& text) { return jobInfoFromJson(parseJson(text)); });
    m.def("switch_on_info_from_json", [](const std::string& text) { return readJson<SwitchOnInfo>(parseJson(text)); });
    m.def("hardware_settings_from_json",
          [](const std::string& text) { return boost::json::value_to<HardwareSettings>(parseJson(text)); });
    m.def("workstation_info_from_json",
          [](const std::string& text) { return boost::json::value_to<WorkstationInfo>(parseJson(text)); });
    // Beyond what the reader accepts: the binding must still convert the full unsigned range.
    m.def("workstation_info_with_version", [](std::uint64_t version) {
        WorkstationInfo info;
        info.protocol_version = version;
        return info;
    });
    m.def("workstation_status_from_json",
          [](const std::string& text) { return readJson<WorkstationStatus>(parseJson(text)); });
    m.def("connection_info_from_json",
          [](const std::string& text) { return readJson<WebsocketConnectionInfo>(parseJson(text)); });
    m.def("resource_from_json",
          [](const std::string& text) { return Resource(boost::json::value_to<ResourceInfo>(parseJson(text))); });
    m.def("settings_from_json",
          [](const std::string& text) { return settingsFromJson(parseJson(text).as_object()); });
    // Records the outcome of a "/settings/set" reply in the caller's set, as the link does.
    m.def("apply_settings_reply", [](SettingsSet& settings, const std::string& reply) {
        updateSettingsVector(parseJson(reply).as_object(), settings);
    });
    m.def("default_tls_result", [] { return TlsVerificationResult{}; });
    m.def("tls_result_from_pem", [](const std::string& pem, const std::string& message) {
        TlsVerificationResult result;
        result.trusted_by_system = false;
        result.error_depth = 1;
        result.openssl_error_code = 10;
        result.error_message = message;
        result.chain = summarizePem(pem);
        return result;
    });
    // A certificate summary with chosen validity, in microseconds since the epoch.
    m.def("certificate_with_validity", [](std::int64_t fromMicroseconds, std::int64_t untilMicroseconds) {
        using namespace std::chrono;
        TlsCertificateInfo info;
        info.valid_from = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(fromMicroseconds)));
        info.valid_until = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(untilMicroseconds)));
        info.common_name = "\xff not utf-8";
        info.sans = {"localhost", "127.0.0.1"};
        return info;
    });
    // A scanner aimed at a discovery port other than the workstations' own.
    m.def("aimed_discovery", [](std::int64_t timeoutMilliseconds, std::uint16_t port) {
        return AutoDiscovery(timeoutMilliseconds, port);
    });
    // DC datasets as a finished job leaves them: header and job information as JSON, the payload
    // as column-major little-endian doubles.
    m.def(
        "dc_dataset_from_payload",
        [](const std::string& headerJson, const py::bytes& payload, const std::string& jobInfoJson) {
            const std::string_view bytes = payload;
            return std::make_shared<DcDataset>(DcDataset::fromBinaryPayload(
                std::as_bytes(std::span(bytes.data(), bytes.size())),
                boost::json::value_to<LiveDataHeader>(parseJson(headerJson)), jobInfoFromJson(parseJson(jobInfoJson))));
        },
        py::arg("header_json"), py::arg("payload"), py::arg("job_info_json") = "{}");
    // An impedance dataset from a result header's "job_data_header" and its payload; `rows` 0 lets
    // the reader count them.
    m.def(
        "eis_dataset_from_payload",
        [](const std::string& headerJson, const py::bytes& payload, std::uint64_t rows, std::uint64_t protocolVersion,
           const std::string& jobInfoJson) {
            const std::string_view bytes = payload;
            return std::make_shared<EisDataset>(EisDataset::fromBinaryPayload(
                std::as_bytes(std::span(bytes.data(), bytes.size())),
                boost::json::value_to<LiveDataHeaderEis>(parseJson(headerJson)), rows,
                jobInfoFromJson(parseJson(jobInfoJson)), protocolVersion));
        },
        py::arg("header_json"), py::arg("payload"), py::arg("rows") = 0, py::arg("protocol_version") = 12,
        py::arg("job_info_json") = "{}");
    // Tracks taken as they are, also when they do not fit the header.
    m.def(
        "dc_dataset_from_tracks",
        [](const std::string& headerJson, Tracks tracks) {
            return std::make_shared<DcDataset>(boost::json::value_to<LiveDataHeader>(parseJson(headerJson)), JobInfo(),
                                               std::move(tracks));
        },
        py::arg("header_json"), py::arg("tracks"));
    // An empty dataset whose job information is read from JSON and then names `type`: the
    // parameters stay those read for the JSON's own "type", so the two can disagree.
    m.def(
        "dataset_with_job_info",
        [](bool impedance, const std::string& jobInfoJson, const std::string& type) -> py::object {
            JobInfo info = jobInfoFromJson(parseJson(jobInfoJson));
            info.type = type;
            if (impedance) {
                return py::cast(std::make_shared<EisDataset>(LiveDataHeaderEis(), std::vector<Tracks>(),
                                                             std::vector<Tracks>(), std::vector<TrackWave>(),
                                                             std::vector<Tracks>(), std::vector<Tracks>(), Tracks(),
                                                             info));
            }
            return py::cast(std::make_shared<DcDataset>(LiveDataHeader(), info, Tracks()));
        },
        py::arg("impedance"), py::arg("job_info_json"), py::arg("type"));
    // A downloaded job result ({"job_info", "job_data_header", ...}) the way the link builds it:
    // handed out as its base class.
    m.def("job_result_dataset", [](const std::string& resultHeaderJson, const py::bytes& payload) -> py::object {
        const boost::json::value header = parseJson(resultHeaderJson);
        auto read = readJobResultHeader(&header, ResourceSubTypeEnum::DATASET_DC);
        if (!read) {
            return py::cast(std::move(read).error());
        }
        const std::string_view bytes = payload;
        return quavel::python::expectedToUnion(
            datasetFromJobResult(read.value(), std::as_bytes(std::span(bytes.data(), bytes.size())), 12));
    });
    // The "/job/start" request the session would send for a job, without "request_id": the job's
    // name, parameter object, stop conditions, metadata and options, collected as the link does,
    // without the interpreter lock.
    m.def(
        "job_start_request",
        [](AbstractMeasurementJob& job) {
            return boost::json::serialize(makeJobRequestObject("/job/start", job.getJobName(),
                                                               job.getParameterObject(), job.getStopConditionsArray(),
                                                               job.getMetaDataObject(), job.getJobOptions()));
        },
        py::call_guard<py::gil_scoped_release>());
    m.def("discovery_timeout", [](const AutoDiscovery& discovery) { return discovery.discoveryTimeout(); });
    // A real DC job handed out as the library's job base type, for the link's job calls before the
    // job classes themselves are bound. Ownership passes to the Python object.
    m.def(
        "make_test_job", []() -> AbstractMeasurementJob* { return new OcvJob(); },
        py::return_value_policy::take_ownership);
}
