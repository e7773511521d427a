/*
 * Gives each DC measurement job an alias: the DC job template over its parameter structure and a
 * JobNames member. One macro lists, for every job, the instantiations of the parameter wrapper,
 * the job template and the DC job. Expanded here with extern, it tells every includer to use
 * instantiations defined elsewhere instead of building its own. Expanded in dc_jobs.cpp with an
 * empty argument, it produces those definitions.
 */
#pragma once

// The DC measurement jobs. Each is the DC job template over its parameter structure and wire name;
// they are instantiated once, in dc_jobs.cpp.

#include "quavel_json_common/json_common/job_parameters/dc_measurement_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/wave_parameters.hpp"
#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/jobs/job_names.hpp"

namespace quavel {

using CvJob = DcMeasurementJob<CvParameters, &JobNames::CV_JOB_NAME>;
using DpvJob = DcMeasurementJob<DpvParameters, &JobNames::DPV_JOB_NAME>;
using FastCyclingJob = DcMeasurementJob<FastCyclingParameters, &JobNames::FAST_CYCLING_JOB_NAME>;
using NpvJob = DcMeasurementJob<NpvParameters, &JobNames::NPV_JOB_NAME>;
using OcvJob = DcMeasurementJob<OcvParameters, &JobNames::OCV_JOB_NAME>;
using PogaJob = DcMeasurementJob<PogaParameters, &JobNames::POGA_JOB_NAME>;
using RampJob = DcMeasurementJob<RampParameters, &JobNames::RAMP_JOB_NAME>;
using SteadyStairsJob = DcMeasurementJob<SteadyStairsParameters, &JobNames::STEADYSTAIRS_JOB_NAME>;
using SwvJob = DcMeasurementJob<SwvParameters, &JobNames::SWV_JOB_NAME>;
using WaveJob = DcMeasurementJob<WaveParameters, &JobNames::WAVE_JOB_NAME>;
using WaveFileJob = DcMeasurementJob<WaveFileParameters, &JobNames::WAVE_FILE_JOB_NAME>;

// NAME is a bare JobNames member, and the macro adds the JobNames:: prefix; P and NAME have to
// match the alias above, or the declared instantiation is a different type from the one in use.
#define QUAVEL_DC_JOB_INSTANTIATION(EXTERN, P, NAME)                 \
    EXTERN template class SerializableParameterStruct<P>;             \
    EXTERN template class MeasurementJobTemplate<P, &JobNames::NAME>; \
    EXTERN template class DcMeasurementJob<P, &JobNames::NAME>;

// A new DC job needs both an alias and a line here; without the line, each file that uses it
// instantiates the templates itself.
#define QUAVEL_DC_JOBS(EXTERN)                                                  \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, CvParameters, CV_JOB_NAME)                   \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, DpvParameters, DPV_JOB_NAME)                 \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, FastCyclingParameters, FAST_CYCLING_JOB_NAME) \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, NpvParameters, NPV_JOB_NAME)                 \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, OcvParameters, OCV_JOB_NAME)                 \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, PogaParameters, POGA_JOB_NAME)               \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, RampParameters, RAMP_JOB_NAME)               \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, SteadyStairsParameters, STEADYSTAIRS_JOB_NAME) \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, SwvParameters, SWV_JOB_NAME)                 \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, WaveParameters, WAVE_JOB_NAME)               \
    QUAVEL_DC_JOB_INSTANTIATION(EXTERN, WaveFileParameters, WAVE_FILE_JOB_NAME)

// Declarations only: nothing is instantiated in files that include this header.
QUAVEL_DC_JOBS(extern)

}  // namespace quavel
