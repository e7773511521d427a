/*
 * Reads a PotentiostatCoupling from JSON by delegating to tryReadJson and returns its result
 * unchanged.
 */
#include "quavel_json_common/json_common/job_parameters/control_parameters.hpp"

namespace quavel {

boost::system::result<PotentiostatCoupling> potentiostatCouplingFromJson(const boost::json::value& jv) {
    return tryReadJson<PotentiostatCoupling>(jv);
}

}  // namespace quavel
