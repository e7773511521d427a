#pragma once

// The job parameter factory's builders of the control and utility jobs: JSON through the
// described structures' strict reading, XML leniently from the "parameters" element of a file.

#include "quavel_link_json/jobs/parameter_object_json.hpp"

#include <memory>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel {

class JobParameterFactory;

// Never fail and never return an empty pointer: a missing or unreadable child element leaves its
// field at the structure's initial value. A null element gives the initial values.
std::shared_ptr<MeasurementParameters> beepParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> sleepParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> getAdcStateParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> getPotentiostatStateParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> measureIntegralParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> setBiasParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> setCableOptionsParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> switchOffParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> switchOnQuickParametersFromXml(const tinyxml2::XMLElement* element);
std::shared_ptr<MeasurementParameters> switchOnParametersFromXml(const tinyxml2::XMLElement* element);
// Colour texts as unsigned numbers, of which each channel keeps the low eight bits.
std::shared_ptr<MeasurementParameters> setLedColorParametersFromXml(const tinyxml2::XMLElement* element);
// "value": "true"/"false" a boolean, a whole decimal number an integer (low 32 bits), another
// decimal number a double, anything else the text; absent, the boolean false.
std::shared_ptr<MeasurementParameters> setHardwarePropertyParametersFromXml(const tinyxml2::XMLElement* element);

// "beep" up to "switch_on", in that order; replaces the JSON-only "beep" and "set_led_color"
// entries that the DC builders made.
void registerControlParameterBuilders(JobParameterFactory& factory);

}  // namespace quavel
