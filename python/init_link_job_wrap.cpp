#include "registrations.hpp"

namespace quavel::python {

void init_link_job_wrap(py::module_& m) {
    // --- QuavelLinkException with its translation, then QuavelLinkEventHandler, go here. ---

    // WorkstationInfo, WorkstationStatus, WebsocketConnectionInfo, Resource, TlsCertificateInfo,
    // TlsVerificationResult, TlsConfiguration.
    register_link_records(m);

    // --- QuavelLink, then QuavelLinkExc (derived from it), go here. ---
}

}  // namespace quavel::python
