#include "link_bindings.hpp"
#include "registrations.hpp"

namespace quavel::python {

void init_link_job_wrap(Registration& r, py::module_& m) {
    register_link_exception(m);
    register_event_handler(r, m);

    // WorkstationInfo, WorkstationStatus, WebsocketConnectionInfo, Resource, TlsCertificateInfo,
    // TlsVerificationResult, TlsConfiguration.
    register_link_records(r, m);

    register_link_classes(r, m);
}

}  // namespace quavel::python
