/*
 * Binds the device status records, the Resource class and the TLS records and configuration to
 * Python. Each class object is created at once when register_link_records runs, while its
 * properties and methods are queued on the Registration and defined only when defineMembers runs,
 * after every unit has created its classes. Status and TLS records get read-only properties and no
 * constructor, Resource exposes getter methods plus a default constructor and a factory, and
 * TlsConfiguration is the one class here with writable fields and a keyword constructor.
 */
#include "record_binding.hpp"
#include "registrations.hpp"

#include "quavel_json_common/json_common/configuration/device/websocket_connection_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_info.hpp"
#include "quavel_json_common/json_common/configuration/device/workstation_status.hpp"
#include "quavel_json_common/json_common/resources/resource_info.hpp"
#include "quavel_link_json/tls_records.hpp"

#include <pybind11/chrono.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quavel::python {

namespace {

// Three read-only records; the fields are passed in the order their properties are defined, and
// nullptr leaves each class without a docstring.
void registerDeviceRecords(Registration& r, py::module_& m) {
    using W = WorkstationInfo;
    readOnlyRecord(r, m, "WorkstationInfo", nullptr, field("protocol_version", &W::protocol_version),
                   field("serial_number", &W::serial_number), field("model_name", &W::model_name),
                   field("firmware_version", &W::firmware_version), field("firmware_build_id", &W::firmware_build_id),
                   field("cpu_card_uuid", &W::cpu_card_uuid), field("system_mac", &W::system_mac),
                   field("system_name", &W::system_name), field("mode", &W::mode));

    using S = WorkstationStatus;
    // pybind11/chrono.h, included above, is what lets std::chrono-typed members of these records
    // convert to Python values.
    readOnlyRecord(r, m, "WorkstationStatus", nullptr, field("uptime", &S::uptime), field("busy", &S::busy),
                   field("last_dc_calibration", &S::last_dc_calibration));

    using C = WebsocketConnectionInfo;
    readOnlyRecord(r, m, "WebsocketConnectionInfo", nullptr, field("connection_id", &C::connection_id),
                   field("connected_since", &C::connected_since), field("remote_addr", &C::remote_addr),
                   field("remote_port", &C::remote_port), field("target", &C::target),
                   field("user_agent", &C::user_agent), field("using_tls", &C::using_tls));
}

// Resource is bound by hand because Python reaches it through methods rather than plain fields.
void registerResource(Registration& r, py::module_& m) {
    // Created now, so any signature defined later can name Resource instead of its C++ type.
    py::class_<Resource> resource(m, "Resource");
    // The lambda keeps its own copy of the class handle, which refers to the same Python type;
    // mutable is needed because def is not a const member function.
    r.members([resource]() mutable {
        // Both constructors are exposed. from_id takes a ResourceTypeEnum, whose Python class must
        // exist by the time defineMembers runs so the signature names it. DATA_CHUNK_SIZE_LIMIT is
        // a static read-only property that ignores its class argument and returns the C++ constant
        // on every read.
        resource.def(py::init<>())
            .def_static(
                "from_id",
                [](ResourceTypeEnum type, const std::string& resourceId) { return Resource(type, resourceId); },
                py::arg("type"), py::arg("resource_id"))
            .def("is_valid", &Resource::isValid)
            .def("get_id", &Resource::getId)
            .def("get_type", &Resource::getType)
            .def("get_name", &Resource::getName)
            .def("get_creation_date", &Resource::getCreationDate)
            .def("get_last_updated_date", &Resource::getLastUpdatedDate)
            .def("get_size", &Resource::getSize)
            .def_property_readonly_static("DATA_CHUNK_SIZE_LIMIT",
                                          [](const py::object&) { return Resource::DATA_CHUNK_SIZE_LIMIT; });
    });
}

// The certificate and verification results are read-only; only the configuration can be built and
// edited from Python.
void registerTlsRecords(Registration& r, py::module_& m) {
    using I = TlsCertificateInfo;
    // pybind11/stl.h converts the vector-valued fields, such as sans, to Python lists on each
    // read.
    readOnlyRecord(r, m, "TlsCertificateInfo", nullptr, field("subject_dn", &I::subject_dn),
                   field("issuer_dn", &I::issuer_dn), field("common_name", &I::common_name),
                   field("valid_from", &I::valid_from), field("valid_until", &I::valid_until),
                   field("is_expired", &I::is_expired),
                   field("sha256_fingerprint", &I::sha256_fingerprint), field("public_key_type", &I::public_key_type),
                   field("public_key_bits", &I::public_key_bits), field("sans", &I::sans),
                   field("pem_string", &I::pem_string));

    using R = TlsVerificationResult;
    // chain is read like any other field, with no setter.
    readOnlyRecord(r, m, "TlsVerificationResult", nullptr, field("trusted_by_system", &R::trusted_by_system),
                   field("error_depth", &R::error_depth), field("openssl_error_code", &R::openssl_error_code),
                   field("error_message", &R::error_message), field("chain", &R::chain));

    using Texts = std::vector<std::string>;
    // The class is created here and its members are queued, so the constructor and fields appear
    // only after defineMembers runs.
    py::class_<TlsConfiguration> configuration(m, "TlsConfiguration");
    // Captured by value for the same reason as the Resource handle.
    r.members([configuration]() mutable {
        // The vectors and hostname are taken by value and moved into the struct. Every keyword
        // defaults to empty, so TlsConfiguration() yields empty trust lists and an empty hostname.
        configuration.def(py::init([](Texts caFiles, Texts caCertificates, Texts fingerprints, std::string hostname) {
                     // Aggregate initialization assigns by position, so this argument order must
                     // match the declaration order of the struct's members.
                     return TlsConfiguration{std::move(caFiles), std::move(caCertificates), std::move(fingerprints),
                                             std::move(hostname)};
                 }),
                 py::arg("trusted_ca_files") = Texts{}, py::arg("trusted_ca_certificates") = Texts{},
                 py::arg("trusted_cert_fingerprints") = Texts{}, py::arg("certificate_hostname") = std::string(),
                 "\n"
                 "    Bundles all TLS trust and validation parameters for a connection.\n"
                 "\n"
                 "    Pass an instance to :meth:`quavel_link.QuavelLink.ssl_set_tls_configuration` before connecting\n"
                 "    with the :attr:`quavel_link.QuavelLinkConnectionFlags.USE_SSL` flag.\n"
                 "\n"
                 "    :param trusted_ca_files: Paths to trusted CA certificates in PEM format, loaded from disk.\n"
                 "    :param trusted_ca_certificates: Trusted CA certificates supplied directly in memory as PEM-encoded "
                 "strings. Each entry may contain a bundle of multiple concatenated PEM certificates.\n"
                 "    :param trusted_cert_fingerprints: SHA-256 fingerprint allow-list (uppercase hex pairs separated by "
                 "colons, e.g. \"AB:CD:EF..\"). A leaf certificate whose fingerprint matches is trusted unconditionally, "
                 "overriding chain and hostname validation.\n"
                 "    :param certificate_hostname: Hostname the server certificate is validated against, overriding the "
                 "host used to connect. Only takes effect when the "
                 ":attr:`quavel_link.QuavelLinkConnectionFlags.SSL_VERIFY_CUSTOM_HOSTNAME` flag is set.\n")
            .def_readwrite("trusted_ca_files", &TlsConfiguration::trusted_ca_files)
            .def_readwrite("trusted_ca_certificates", &TlsConfiguration::trusted_ca_certificates)
            .def_readwrite("trusted_cert_fingerprints", &TlsConfiguration::trusted_cert_fingerprints)
            .def_readwrite("certificate_hostname", &TlsConfiguration::certificate_hostname);
    });
}

}  // namespace

// Each helper creates its classes now and queues its members, so this call order also sets the
// order in which those members are later defined.
void register_link_records(Registration& r, py::module_& m) {
    registerDeviceRecords(r, m);
    registerResource(r, m);
    registerTlsRecords(r, m);
}

}  // namespace quavel::python
