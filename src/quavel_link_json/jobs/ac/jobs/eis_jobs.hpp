#pragma once

// The impedance jobs. Each is the AC job template over its parameter structure and wire name;
// they are instantiated once, in eis_jobs.cpp.

#include "quavel_json_common/json_common/job_parameters/eis_parameters.hpp"
#include "quavel_link_json/jobs/ac/ac_measurement_job.hpp"
#include "quavel_link_json/jobs/job_names.hpp"

#include <memory>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

using EisGenerateJob = AcMeasurementJob<EisParametersGenerate, &JobNames::EIS_GENERATE_JOB_NAME>;
using EisFrequencyTableJob = AcMeasurementJob<EisParametersFrequencyTable, &JobNames::EIS_TABLE_JOB_NAME>;
using GeisVaGenerateJob = AcMeasurementJob<GeisVaParametersGenerate, &JobNames::GEIS_VA_GENERATE_JOB_NAME>;
using GeisVaFrequencyTableJob = AcMeasurementJob<GeisVaParametersFrequencyTable, &JobNames::GEIS_VA_TABLE_JOB_NAME>;
using EisMultisineGenerateJob =
    AcMeasurementJob<EisMultisineParametersGenerate, &JobNames::EIS_MULTISINE_GENERATE_JOB_NAME>;
using EisMultisineTableJob = AcMeasurementJob<EisMultiSineTable, &JobNames::EIS_MULTISINE_TABLE_JOB_NAME>;

#define QUAVEL_AC_JOB_INSTANTIATION(EXTERN, P, NAME)                 \
    EXTERN template class SerializableParameterStruct<P>;             \
    EXTERN template class MeasurementJobTemplate<P, &JobNames::NAME>; \
    EXTERN template class AcMeasurementJob<P, &JobNames::NAME>;

#define QUAVEL_AC_JOBS(EXTERN)                                                                      \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, EisParametersGenerate, EIS_GENERATE_JOB_NAME)                \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, EisParametersFrequencyTable, EIS_TABLE_JOB_NAME)             \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, GeisVaParametersGenerate, GEIS_VA_GENERATE_JOB_NAME)         \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, GeisVaParametersFrequencyTable, GEIS_VA_TABLE_JOB_NAME)      \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, EisMultisineParametersGenerate, EIS_MULTISINE_GENERATE_JOB_NAME) \
    QUAVEL_AC_JOB_INSTANTIATION(EXTERN, EisMultiSineTable, EIS_MULTISINE_TABLE_JOB_NAME)

QUAVEL_AC_JOBS(extern)

class JobParameterFactory;

// Never fail and never return an empty pointer: what the element does not hold keeps its
// initial value (0, empty list, unset option). A null element gives the initial values.
std::shared_ptr<MeasurementParameters> eisParametersGenerateFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> eisParametersFrequencyTableFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> eisMultisineParametersGenerateFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> eisMultiSineTableFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> geisVaParametersGenerateFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> geisVaParametersFrequencyTableFromXml(const tinyxml2::XMLElement* element);

// "eis", "eis_table", "eis_multisine_table", "eis_multisine", "geis_va", "geis_va_table".
void registerEisParameterBuilders(JobParameterFactory& factory);

}  // namespace quavel
