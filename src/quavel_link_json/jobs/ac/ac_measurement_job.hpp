/*
 * A measurement job template for impedance jobs. It owns an AcMeasurementJobFeatures and passes
 * the session's event handler registration and removal on to it, so the live-data handlers run
 * only between the two calls.
 */
#pragma once

#include "quavel_link_json/jobs/ac/ac_measurement_job_features.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"

namespace quavel {

// An impedance job: a job template that takes the impedance live data of its runs.
template <class P, const std::string* Name>
class AcMeasurementJob : public MeasurementJobTemplate<P, Name> {
public:
    using MetaData = AbstractMeasurementJob::MetaData;

    explicit AcMeasurementJob(const P& parameters = P{}, const MetaData& metaData = {})
        : MeasurementJobTemplate<P, Name>(parameters, metaData) {}

    void setEventHandlers(LinkJsonSession& session) override { features.setEventHandlers(session); }
    void removeEventHandlers(LinkJsonSession& session) override { features.removeEventHandlers(session); }
    // Every instantiation reports dataset type 0.
    int getDatasetType() const override { return 0; }

    const AcMeasurementJobFeatures& getFeatures() const noexcept { return features; }
    AcMeasurementJobFeatures& getFeatures() noexcept { return features; }

private:
    AcMeasurementJobFeatures features;
};

}  // namespace quavel
