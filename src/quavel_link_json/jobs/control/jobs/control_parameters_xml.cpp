// XML forms of the control, utility and calibration parameters, and the factory's builders of the
// control and utility job types.

#include "quavel_json_common/json_common/job_parameters/beep_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/calibration_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/control_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/device_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/set_led_color_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/utility_parameters.hpp"
#include "quavel_link_json/jobs/common/xml_fields.hpp"
#include "quavel_link_json/jobs/control/jobs/control_parameter_builders.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "measurement_files/xml_values.hpp"

#include <tinyxml2.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quavel {

namespace {

// The set that trimmed strips from both ends: space, tab, carriage return, newline, form feed and
// vertical tab.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// A null element, or one with no text child, gives an empty view. Otherwise the view points into
// the document's own text, so it lasts only as long as the document holds that text.
std::string_view elementText(const tinyxml2::XMLElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// Empty or all-blank text gives an empty view. For example, " 42\n": first is 1, last is 2, and
// substr(1, 2) gives "42".
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// The new element belongs to the document and is stored in context.element, replacing whatever was
// there. It is not attached to any parent here.
tinyxml2::XMLElement* newParametersElement(QXml::XmlSerializationContext& context) {
    context.element = context.document.NewElement("parameters");
    return context.element;
}

// Every member of p is written as a child of a fresh "parameters" element, using the same
// described-structure walk that fieldsFromXml reads back.
template <DescribedStruct P>
void writeFieldsElement(const P& p, QXml::XmlSerializationContext& context) {
    xml_fields::writeFields(newParametersElement(context), p);
}

// Decimal, or hexadecimal after "0x"/"0X", after optional blanks; 0 when nothing can be read.
std::uint64_t unsignedFromText(const tinyxml2::XMLElement* element) {
    // A false scan and a literal "0" give the same result, so callers cannot tell unreadable text
    // from zero.
    std::uint64_t value = 0;
    return QXml::scanUint64(elementText(element), value) ? value : 0;
}

// Only a present child touches the field. A present child with unreadable text sets it to 0 rather
// than keeping the initial value.
void readUnsignedChild(const tinyxml2::XMLElement* element, const char* name, std::uint64_t& field) {
    if (const auto* child = element->FirstChildElement(name)) field = unsignedFromText(child);
}

// A missing child leaves the field untouched; a present one is handed to readDouble.
void readDoubleChild(const tinyxml2::XMLElement* element, const char* name, double& field) {
    if (const auto* child = element->FirstChildElement(name)) xml_fields::readDouble(child, field);
}

// A present but empty child sets the field to the empty string, while a missing one keeps the
// initial value. The text is copied untrimmed.
void readTextChild(const tinyxml2::XMLElement* element, const char* name, std::string& field) {
    if (const auto* child = element->FirstChildElement(name)) field = std::string(elementText(child));
}

void readCouplingChild(const tinyxml2::XMLElement* element, PotentiostatCoupling& field) {
    if (const auto* child = element->FirstChildElement("coupling")) {
        const std::string_view text = elementText(child);
        // Exact names only; "galvanostatic" keeps the starting value.
        PotentiostatCoupling coupling{};
        // The field changes only when enumFromName accepts the text, which is passed untrimmed.
        if (enumFromName(text, coupling)) field = coupling;
    }
}

// Shared by both switch-on structures. The five children are written in a fixed order, but
// switchOnFromXml finds them by name, so the order does not matter on reading.
template <class P>
void writeSwitchOn(const P& p, QXml::XmlSerializationContext& context) {
    auto* element = newParametersElement(context);
    xml_fields::appendTextElement(element, "potentiostat", p.potentiostat);
    // enumName can return null for a value without a name; that value is written as an empty
    // element rather than passing null on.
    const char* coupling = enumName(p.coupling);
    xml_fields::appendTextElement(element, "coupling", coupling != nullptr ? coupling : "");
    xml_fields::appendTextElement(element, "bias", xml_fields::doubleText(p.bias));
    xml_fields::appendTextElement(element, "voltage_range_index", xml_fields::unsignedText(p.voltage_range_index));
    xml_fields::appendTextElement(element, "compliance_range_index",
                                  xml_fields::unsignedText(p.compliance_range_index));
}

// Reads the five children that writeSwitchOn writes. When a name is repeated, FirstChildElement
// takes the first and ignores the rest.
template <class P>
std::shared_ptr<MeasurementParameters> switchOnFromXml(const tinyxml2::XMLElement* element) {
    P p{};
    if (element != nullptr) {
        readTextChild(element, "potentiostat", p.potentiostat);
        readCouplingChild(element, p.coupling);
        readDoubleChild(element, "bias", p.bias);
        readUnsignedChild(element, "voltage_range_index", p.voltage_range_index);
        readUnsignedChild(element, "compliance_range_index", p.compliance_range_index);
    }
    return std::make_shared<SerializableParameterStruct<P>>(std::move(p));
}

// Texts and doubles of a described structure, member by member.
template <DescribedStruct P>
std::shared_ptr<MeasurementParameters> fieldsFromXml(const tinyxml2::XMLElement* element) {
    // Unlike the hand-written readers, this does not check for a null element itself; the element
    // goes straight to readFields.
    P p{};
    xml_fields::readFields(element, p);
    return std::make_shared<SerializableParameterStruct<P>>(std::move(p));
}

// One text per variant alternative. Because propertyValueFromText tries booleans and numbers
// first, a string property holding "true" or "12" reads back as a boolean or an integer.
std::string propertyValueText(const HardwarePropertyValue& value) {
    struct Visitor {
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int32_t i) const { return xml_fields::signedText(i); }
        std::string operator()(double d) const { return xml_fields::doubleText(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, value);
}

// The writer's four forms read back; a whole text decides, so "3 apples" stays a text.
HardwarePropertyValue propertyValueFromText(std::string_view raw) {
    // Only the trimmed text is classified: " true " is the boolean true.
    const std::string_view text = trimmed(raw);
    if (text == "true") return true;
    if (text == "false") return false;
    if (!text.empty()) {
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        std::int64_t integer = 0;
        // The text is parsed as int64, then only its low 32 bits are kept. "4294967297" gives 1
        // and "-1" stays -1. Text beyond int64 range fails here with result_out_of_range and is
        // tried as a double, so "99999999999999999999" becomes 1e20.
        if (auto r = std::from_chars(begin, end, integer); r.ec == std::errc() && r.ptr == end) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer)));
        }
        double number = 0.0;
        // Catches what the integer parse rejected: "2.5", "1e3" (1000.0), "inf" and "nan".
        // from_chars accepts no leading "+" or "0x", so "+5" and "0x10" fall through to text.
        if (auto r = std::from_chars(begin, end, number); r.ec == std::errc() && r.ptr == end) {
            return number;
        }
    }
    // The fallback keeps the raw text with its blanks: " 3 apples " is stored with both spaces.
    return std::string(raw);
}

}  // namespace

// The overloads are chosen by parameter type. Most write their members through writeFieldsElement,
// and the rest build their children by hand below.
void serializeParametersToXml(const BeepParameters& p, QXml::XmlSerializationContext& c) { writeFieldsElement(p, c); }
void serializeParametersToXml(const SleepParameters& p, QXml::XmlSerializationContext& c) { writeFieldsElement(p, c); }
void serializeParametersToXml(const GetAdcStateParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const GetPotentiostatStateParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const SwitchOffParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
// The two switch-on structures use writeSwitchOn, whose child names match what switchOnFromXml
// reads.
void serializeParametersToXml(const SwitchOnParameters& p, QXml::XmlSerializationContext& c) { writeSwitchOn(p, c); }
void serializeParametersToXml(const SwitchOnQuickParameters& p, QXml::XmlSerializationContext& c) {
    writeSwitchOn(p, c);
}
void serializeParametersToXml(const MeasureIntegralParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const SetBiasParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const SetCableOptionsParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
// Still creates the element, so context.element is set even when there is nothing to write.
void serializeParametersToXml(const EmptyParameters&, QXml::XmlSerializationContext& c) { newParametersElement(c); }
void serializeParametersToXml(const SetDateTimeParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const SetLedColorParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
void serializeParametersToXml(const GetHardwarePropertyParameters& p, QXml::XmlSerializationContext& c) {
    writeFieldsElement(p, c);
}
// The value is written as text by propertyValueText, and setHardwarePropertyParametersFromXml
// reads it back through propertyValueFromText.
void serializeParametersToXml(const SetHardwarePropertyParameters& p, QXml::XmlSerializationContext& c) {
    auto* element = newParametersElement(c);
    xml_fields::appendTextElement(element, "uri", p.uri);
    xml_fields::appendTextElement(element, "key", p.key);
    xml_fields::appendTextElement(element, "value", propertyValueText(p.value));
}
void serializeParametersToXml(const CalibrateParametersString& p, QXml::XmlSerializationContext& c) {
    auto* element = newParametersElement(c);
    xml_fields::appendTextElement(element, "calibration_type", p.calibration_type);
    xml_fields::appendTextElement(element, "calibration_path", p.calibration_path);
    // Both wrapper elements are always appended, even when their lists are empty. Their children
    // appear in list order because each one is inserted at the end.
    auto* indexes = c.document.NewElement("indexes_element");
    element->InsertEndChild(indexes);
    for (const auto index : p.indexes) xml_fields::appendTextElement(indexes, "index", xml_fields::unsignedText(index));
    auto* paths = c.document.NewElement("paths_element");
    element->InsertEndChild(paths);
    for (const auto& path : p.paths) xml_fields::appendTextElement(paths, "path", path);
}

// These wrappers pick the reader for each structure: the generic member walk for most, and the
// switch-on reader for the two switch-on types.
std::shared_ptr<MeasurementParameters> beepParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<BeepParameters>(e);
}
std::shared_ptr<MeasurementParameters> sleepParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<SleepParameters>(e);
}
std::shared_ptr<MeasurementParameters> getAdcStateParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<GetAdcStateParameters>(e);
}
std::shared_ptr<MeasurementParameters> getPotentiostatStateParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<GetPotentiostatStateParameters>(e);
}
std::shared_ptr<MeasurementParameters> measureIntegralParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<MeasureIntegralParameters>(e);
}
std::shared_ptr<MeasurementParameters> setBiasParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<SetBiasParameters>(e);
}
std::shared_ptr<MeasurementParameters> setCableOptionsParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<SetCableOptionsParameters>(e);
}
std::shared_ptr<MeasurementParameters> switchOffParametersFromXml(const tinyxml2::XMLElement* e) {
    return fieldsFromXml<SwitchOffParameters>(e);
}
std::shared_ptr<MeasurementParameters> switchOnQuickParametersFromXml(const tinyxml2::XMLElement* e) {
    return switchOnFromXml<SwitchOnQuickParameters>(e);
}
std::shared_ptr<MeasurementParameters> switchOnParametersFromXml(const tinyxml2::XMLElement* e) {
    return switchOnFromXml<SwitchOnParameters>(e);
}

// A missing channel element gives 0. A present one keeps only the low byte of its number, so "300"
// gives 44 and "0x1FF" gives 255; unreadable text gives 0.
std::shared_ptr<MeasurementParameters> setLedColorParametersFromXml(const tinyxml2::XMLElement* element) {
    SetLedColorParameters p{};
    if (element != nullptr) {
        const auto channel = [&](const char* name) -> std::uint8_t {
            const auto* child = element->FirstChildElement(name);
            return child != nullptr ? static_cast<std::uint8_t>(unsignedFromText(child) & 0xFFu) : 0;
        };
        p.red = channel("red");
        p.green = channel("green");
        p.blue = channel("blue");
    }
    return std::make_shared<SerializableParameterStruct<SetLedColorParameters>>(p);
}

// "uri" and "key" are taken as raw text; "value" goes through propertyValueFromText when its
// element is present.
std::shared_ptr<MeasurementParameters> setHardwarePropertyParametersFromXml(const tinyxml2::XMLElement* element) {
    SetHardwarePropertyParameters p{};
    if (element != nullptr) {
        readTextChild(element, "uri", p.uri);
        readTextChild(element, "key", p.key);
        if (const auto* child = element->FirstChildElement("value")) p.value = propertyValueFromText(elementText(child));
    }
    return std::make_shared<SerializableParameterStruct<SetHardwarePropertyParameters>>(std::move(p));
}

// Five entries are registered with only a type and a job name and get no XML builder: active
// current ranges, voltage range, active gains, firmware update and hardware settings.
void registerControlParameterBuilders(JobParameterFactory& factory) {
    registerBuilderInFactory<BeepParameters>(factory, JobNames::BEEP_JOB_NAME, beepParametersFromXml);
    registerBuilderInFactory<GetAdcStateParameters>(factory, JobNames::GET_ADC_STATE_JOB_NAME,
                                                    getAdcStateParametersFromXml);
    registerBuilderInFactory<GetPotentiostatStateParameters>(factory, JobNames::GET_POTENTIOSTAT_STATE_JOB_NAME,
                                                             getPotentiostatStateParametersFromXml);
    registerBuilderInFactory<MeasureIntegralParameters>(factory, JobNames::MEASURE_INTEGRAL_JOB_NAME,
                                                        measureIntegralParametersFromXml);
    registerBuilderInFactory<SetActiveCurrentRangesParameters>(factory, JobNames::SET_ACTIVE_CURRENT_RANGES_JOB_NAME);
    registerBuilderInFactory<SetVoltageRangeParameters>(factory, JobNames::SET_VOLTAGE_RANGE_JOB_NAME);
    registerBuilderInFactory<SetActiveGainsParameters>(factory, JobNames::SET_ACTIVE_GAINS_JOB_NAME);
    registerBuilderInFactory<SetBiasParameters>(factory, JobNames::SET_BIAS_JOB_NAME, setBiasParametersFromXml);
    registerBuilderInFactory<SetCableOptionsParameters>(factory, JobNames::SET_CABLE_OPTIONS_JOB_NAME,
                                                        setCableOptionsParametersFromXml);
    registerBuilderInFactory<SetFirmwareUpdateParameters>(factory, JobNames::SET_FIRMWARE_UPDATE_JOB_NAME);
    registerBuilderInFactory<SetHardwarePropertyParameters>(factory, JobNames::SET_HARDWARE_PROPERTY_JOB_NAME,
                                                            setHardwarePropertyParametersFromXml);
    registerBuilderInFactory<SetHardwareSettingsParameters>(factory, JobNames::SET_HARDWARE_SETTINGS_JOB_NAME);
    registerBuilderInFactory<SetLedColorParameters>(factory, JobNames::SET_LED_COLOR_JOB_NAME,
                                                    setLedColorParametersFromXml);
    registerBuilderInFactory<SleepParameters>(factory, JobNames::SLEEP_JOB_NAME, sleepParametersFromXml);
    registerBuilderInFactory<SwitchOffParameters>(factory, JobNames::SWITCH_OFF_JOB_NAME, switchOffParametersFromXml);
    registerBuilderInFactory<SwitchOnQuickParameters>(factory, JobNames::SWITCH_ON_QUICK_JOB_NAME,
                                                      switchOnQuickParametersFromXml);
    registerBuilderInFactory<SwitchOnParameters>(factory, JobNames::SWITCH_ON_JOB_NAME, switchOnParametersFromXml);
}

}  // namespace quavel
