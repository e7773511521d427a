#include "job_recreation.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace quavel::python {

namespace {

// DC jobs take the stop conditions as well; impedance jobs have none.
template <class Job>
constexpr bool kIsDcJob = std::is_constructible_v<Job, const typename Job::Parameters&, const JobInfo::MetaData&,
                                                  JobInfo::StopConditions>;

// Only the exact wrapper of Job's structure qualifies: a structure derived from it, or one of
// another job with compatible fields, must not be taken for it.
template <class Job>
std::unique_ptr<Job> tryRecreateJob(const AbstractDataset& dataset) {
    using S = typename Job::SerializableParameterStruct;
    const JobInfo& info = dataset.getJobInfo();
    // Held until the job is built, whatever happens to the dataset's record meanwhile.
    const std::shared_ptr<MeasurementParameters> stored = info.parameters;
    if (!stored) {
        return nullptr;
    }
    const MeasurementParameters& object = *stored;
    if (typeid(object) != typeid(S)) {
        return nullptr;
    }
    const auto& parameters = static_cast<const S&>(object);
    if constexpr (kIsDcJob<Job>) {
        return std::make_unique<Job>(parameters.copyFields(), info.job_meta, info.stop_conditions);
    } else {
        return std::make_unique<Job>(parameters.copyFields(), info.job_meta);
    }
}

template <class Job>
struct Row {
    const std::string* name;
};

// The first row whose name equals the type name decides; no later row is tried.
template <class... Jobs>
py::object recreateFrom(const AbstractDataset& dataset, Row<Jobs>... rows) {
    const std::string& type = dataset.getJobInfo().type;
    py::object result = py::none();
    auto attempt = [&]<class Job>(Row<Job> row) {
        if (type != *row.name) {
            return false;
        }
        if (auto job = tryRecreateJob<Job>(dataset)) {
            result = py::cast(std::move(job));
        }
        return true;
    };
    (void)(attempt(rows) || ...);
    return result;
}

}  // namespace

py::object recreateOriginalDcJob(const DcDataset& dataset) {
    // "ac_cv" has no job class here and falls through to None.
    return recreateFrom(dataset, Row<OcvJob>{&JobNames::OCV_JOB_NAME}, Row<CvJob>{&JobNames::CV_JOB_NAME},
                        Row<FastCyclingJob>{&JobNames::FAST_CYCLING_JOB_NAME}, Row<RampJob>{&JobNames::RAMP_JOB_NAME},
                        Row<DpvJob>{&JobNames::DPV_JOB_NAME}, Row<NpvJob>{&JobNames::NPV_JOB_NAME},
                        Row<SwvJob>{&JobNames::SWV_JOB_NAME}, Row<WaveJob>{&JobNames::WAVE_JOB_NAME},
                        Row<WaveFileJob>{&JobNames::WAVE_FILE_JOB_NAME}, Row<PogaJob>{&JobNames::POGA_JOB_NAME},
                        Row<SteadyStairsJob>{&JobNames::STEADYSTAIRS_JOB_NAME});
}

py::object recreateOriginalEisJob(const EisDataset& dataset) {
    return recreateFrom(dataset, Row<EisFrequencyTableJob>{&JobNames::EIS_TABLE_JOB_NAME},
                        Row<EisGenerateJob>{&JobNames::EIS_GENERATE_JOB_NAME},
                        Row<EisMultisineTableJob>{&JobNames::EIS_MULTISINE_TABLE_JOB_NAME},
                        Row<EisMultisineGenerateJob>{&JobNames::EIS_MULTISINE_GENERATE_JOB_NAME},
                        Row<GeisVaGenerateJob>{&JobNames::GEIS_VA_GENERATE_JOB_NAME},
                        Row<GeisVaFrequencyTableJob>{&JobNames::GEIS_VA_TABLE_JOB_NAME});
}

}  // namespace quavel::python
