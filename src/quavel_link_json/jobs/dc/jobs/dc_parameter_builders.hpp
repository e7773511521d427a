#pragma once

// The job parameter factory's builders of the DC measurement jobs: JSON through the described
// structures' strict reading, XML leniently from the "parameters" element of a measurement file.

#include "quavel_link_json/jobs/parameter_object_json.hpp"

#include <memory>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

class JobParameterFactory;

// Never fail and never return an empty pointer: a missing or unreadable child element leaves its
// field at the structure's initial value. A null element gives the initial values.
std::shared_ptr<MeasurementParameters> cvParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> acCvParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> fastCyclingParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> dpvParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> npvParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> ocvParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> pogaParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> rampParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> steadyStairsParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> swvParametersFromXml(const tinyxml2::XMLElement* element);
// A present "repetitions" element that holds no number gives 0 repetitions; a missing one keeps 1.
std::shared_ptr<MeasurementParameters> waveFileParametersFromXml(const tinyxml2::XMLElement* element);

// "ac_cv", "cv", "fast_cycling", "dpv", "npv", "ocv", "poga", "ramp", "steady_stairs", "swv",
// "wave" (no XML form is read back), "wave_file", and the JSON halves of "beep" and "set_led_color".
void registerDcParameterBuilders(JobParameterFactory& factory);

}  // namespace quavel
