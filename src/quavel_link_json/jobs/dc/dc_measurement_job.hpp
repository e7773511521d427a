#pragma once

#include "quavel_link_json/jobs/dc/dc_measurement_job_features.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

namespace quavel {

// A DC job: a job template with stop conditions that takes the DC live data of its runs. Each DC
// job is one line, e.g. using CvJob = DcMeasurementJob<CvParameters, &JobNames::CV_JOB_NAME>;
template <class P, const std::string* Name>
class DcMeasurementJob : public MeasurementJobTemplate<P, Name> {
public:
    using MetaData = AbstractMeasurementJob::MetaData;
    using StopConditions = AbstractMeasurementJob::StopConditions;

    explicit DcMeasurementJob(const P& parameters = P{}, const MetaData& metaData = {},
                              StopConditions stopConditions = {})
        : MeasurementJobTemplate<P, Name>(parameters, metaData, std::move(stopConditions)) {}

    void setEventHandlers(LinkJsonSession& session) override { features.setEventHandlers(session); }
    void removeEventHandlers(LinkJsonSession& session) override { features.removeEventHandlers(session); }
    int getDatasetType() const override { return 1; }

    const DcMeasurementJobFeatures& getFeatures() const noexcept { return features; }
    DcMeasurementJobFeatures& getFeatures() noexcept { return features; }

private:
    DcMeasurementJobFeatures features;
};

}  // namespace quavel
