/*
 * Expands the DC job list with an empty argument, giving the explicit instantiation definitions.
 */
#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

namespace quavel {

QUAVEL_DC_JOBS()

}  // namespace quavel
