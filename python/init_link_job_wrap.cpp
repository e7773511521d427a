#include "link_bindings.hpp"
#include "registrations.hpp"

namespace quavel::python {

void init_link_job_wrap(py::module_& m) {
    register_link_exception(m);
    register_event_handler(m);

    // WorkstationInfo, WorkstationStatus, WebsocketConnectionInfo, Resource, TlsCertificateInfo,
    // TlsVerificationResult, TlsConfiguration.
    register_link_records(m);

    register_link_classes(m);
}

}  // namespace quavel::python
