// XML forms of the DC measurement parameters, and their readers for the job parameter factory.

#include "quavel_json_common/json_common/job_parameters/beep_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/dc_measurement_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/set_led_color_parameters.hpp"
#include "quavel_json_common/json_common/job_parameters/wave_parameters.hpp"
#include "quavel_link_json/jobs/common/xml_fields.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_parameter_builders.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "measurement_files/xml_values.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <tinyxml2.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quavel {

namespace {

// Returns the element's text, or an empty view when it has none (as for "<x/>"), so callers never
// see a null pointer; the element itself must not be null, since it is dereferenced.
std::string_view elementText(const tinyxml2::XMLElement* element) {
    const char* text = element->GetText();
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// Decimal digits, or hexadecimal ones after "0x"/"0X", after optional blanks and an optional '+'.
// A negative or too large number is no count.
bool readUnsignedText(const tinyxml2::XMLElement* element, std::uint64_t& value) {
    // Returns whether the scan succeeded; what lands in value on failure is up to
    // QXml::scanUint64.
    return QXml::scanUint64(elementText(element), value);
}

template <class P>
void readDcFields(const tinyxml2::XMLElement* element, P& parameters) {
    // With no parameters element every field keeps the value it already had, so familyFromXml
    // returns P's defaults.
    if (element == nullptr) return;
    // For each member that Boost.Describe lists for P under json_detail::kMemberModifiers, the
    // child element of the same name is looked up; only the first such child counts, and a missing
    // child leaves that field unchanged.
    boost::mp11::mp_for_each<boost::describe::describe_members<P, json_detail::kMemberModifiers>>([&](auto member) {
        const auto* child = element->FirstChildElement(member.name);
        if (child == nullptr) return;
        // The member pointer yields a reference into parameters, so the read writes the field in
        // place.
        auto& field = parameters.*member.pointer;
        using Field = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, bool>) {
            xml_fields::readBool(child, field);
        } else {
            // Adding a member of any other type to a DC parameter structure stops the build here
            // until a reader for that type is added.
            static_assert(std::is_same_v<Field, double>, "DC parameter fields are doubles and booleans");
            xml_fields::readDouble(child, field);
        }
    });
}

template <class P>
std::shared_ptr<MeasurementParameters> familyFromXml(const tinyxml2::XMLElement* element) {
    // Value-initialised so that fields absent from the XML keep P's default values.
    P parameters{};
    readDcFields(element, parameters);
    // The structure is moved into a SerializableParameterStruct<P>, the same wrapper the JSON
    // builders from registerBuilderInFactory return, so both paths give one type per job.
    return std::make_shared<SerializableParameterStruct<P>>(std::move(parameters));
}

template <class P>
void writeFamily(const P& parameters, QXml::XmlSerializationContext& context) {
    // The element is owned by the context's document but not attached anywhere here; setting
    // context.element hands it to the caller, who decides where it goes.
    auto* element = context.document.NewElement("parameters");
    xml_fields::writeFields(element, parameters);
    context.element = element;
}

// 17 significant digits in general notation, as the wave form has always been written.
std::string seventeenDigits(double value) { return fmt::format("{:.17g}", value); }

}  // namespace

// The eleven families below share the generic writer, one child element per described field;
// WaveFileParameters is written this way too but read back field by field in
// waveFileParametersFromXml.
void serializeParametersToXml(const CvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const AcCvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const FastCyclingParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const DpvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const NpvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const SwvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const RampParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const SteadyStairsParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const PogaParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const OcvParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }
void serializeParametersToXml(const WaveFileParameters& p, QXml::XmlSerializationContext& c) { writeFamily(p, c); }

// The wave form is written by hand: five scalar children with 17 significant digits, which lets a
// double be read back to the same value, then all samples in one CDATA "value" element.
void serializeParametersToXml(const WaveParameters& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    xml_fields::appendTextElement(element, "output_data_rate", seventeenDigits(p.output_data_rate));
    xml_fields::appendTextElement(element, "value_rate", seventeenDigits(p.value_rate));
    // repetitions is a count, so it goes through xml_fields::unsignedText instead of the
    // floating-point format.
    xml_fields::appendTextElement(element, "repetitions", xml_fields::unsignedText(p.repetitions));
    xml_fields::appendTextElement(element, "current_range", seventeenDigits(p.current_range));
    xml_fields::appendTextElement(element, "bias", seventeenDigits(p.bias));

    std::string values;
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        // The separator comes before every value but the first, so values {1.5, -2} give "1.5;-2"
        // with no leading or trailing ';'; an empty list gives an empty text.
        if (i != 0) values += ';';
        values += seventeenDigits(p.values[i]);
    }
    auto* valueElement = context.document.NewElement("value");
    auto* text = context.document.NewText(values.c_str());
    // SetCData makes tinyxml2 print the joined samples as a CDATA section instead of plain escaped
    // text.
    text->SetCData(true);
    valueElement->InsertEndChild(text);
    element->InsertEndChild(valueElement);
    // As in writeFamily, the caller attaches the returned element.
    context.element = element;
}

// Each of the ten readers below is the XML builder of one DC family and goes through the generic
// field reader.
std::shared_ptr<MeasurementParameters> cvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<CvParameters>(e);
}
std::shared_ptr<MeasurementParameters> acCvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<AcCvParameters>(e);
}
std::shared_ptr<MeasurementParameters> fastCyclingParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<FastCyclingParameters>(e);
}
std::shared_ptr<MeasurementParameters> dpvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<DpvParameters>(e);
}
std::shared_ptr<MeasurementParameters> npvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<NpvParameters>(e);
}
std::shared_ptr<MeasurementParameters> ocvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<OcvParameters>(e);
}
std::shared_ptr<MeasurementParameters> pogaParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<PogaParameters>(e);
}
std::shared_ptr<MeasurementParameters> rampParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<RampParameters>(e);
}
std::shared_ptr<MeasurementParameters> steadyStairsParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<SteadyStairsParameters>(e);
}
std::shared_ptr<MeasurementParameters> swvParametersFromXml(const tinyxml2::XMLElement* e) {
    return familyFromXml<SwvParameters>(e);
}

// Read by fixed child names instead of the described members; a null element or a missing child
// leaves that field at its default.
std::shared_ptr<MeasurementParameters> waveFileParametersFromXml(const tinyxml2::XMLElement* element) {
    WaveFileParameters p{};
    if (element != nullptr) {
        const auto readDouble = [&](const char* name, double& field) {
            if (const auto* child = element->FirstChildElement(name)) xml_fields::readDouble(child, field);
        };
        readDouble("output_data_rate", p.output_data_rate);
        readDouble("value_rate", p.value_rate);
        if (const auto* child = element->FirstChildElement("repetitions")) {
            // The count is taken whether or not the text held one.
            std::uint64_t repetitions = 0;
            readUnsignedText(child, repetitions);
            p.repetitions = repetitions;
        }
        readDouble("current_range", p.current_range);
        if (const auto* child = element->FirstChildElement("resource_id")) {
            // GetText is null for an element without text, as in "<resource_id/>", and then
            // resource_id keeps its default.
            if (const char* text = child->GetText()) p.resource_id = text;
        }
        readDouble("bias", p.bias);
    }
    return std::make_shared<SerializableParameterStruct<WaveFileParameters>>(std::move(p));
}

// Each entry pairs a JSON reader of P with the XML reader given, and replaces any earlier entry of
// the same name, so the order of calls in JobParameterFactory::registerAll decides which builder
// wins. The "wave" entry's XML builder always returns an empty pointer, so createFromXml gives the
// same result for it as for an unknown name.
void registerDcParameterBuilders(JobParameterFactory& factory) {
    registerBuilderInFactory<AcCvParameters>(factory, JobNames::AC_CV_JOB_NAME, acCvParametersFromXml);
    registerBuilderInFactory<CvParameters>(factory, JobNames::CV_JOB_NAME, cvParametersFromXml);
    registerBuilderInFactory<FastCyclingParameters>(factory, JobNames::FAST_CYCLING_JOB_NAME,
                                                    fastCyclingParametersFromXml);
    registerBuilderInFactory<DpvParameters>(factory, JobNames::DPV_JOB_NAME, dpvParametersFromXml);
    registerBuilderInFactory<NpvParameters>(factory, JobNames::NPV_JOB_NAME, npvParametersFromXml);
    registerBuilderInFactory<OcvParameters>(factory, JobNames::OCV_JOB_NAME, ocvParametersFromXml);
    registerBuilderInFactory<PogaParameters>(factory, JobNames::POGA_JOB_NAME, pogaParametersFromXml);
    registerBuilderInFactory<RampParameters>(factory, JobNames::RAMP_JOB_NAME, rampParametersFromXml);
    registerBuilderInFactory<SteadyStairsParameters>(factory, JobNames::STEADYSTAIRS_JOB_NAME,
                                                     steadyStairsParametersFromXml);
    registerBuilderInFactory<SwvParameters>(factory, JobNames::SWV_JOB_NAME, swvParametersFromXml);
    // The wave form in files is written but never read back.
    registerBuilderInFactory<WaveParameters>(factory, JobNames::WAVE_JOB_NAME, emptyParametersFromXml);
    registerBuilderInFactory<WaveFileParameters>(factory, JobNames::WAVE_FILE_JOB_NAME, waveFileParametersFromXml);
    // Read from JSON like the DC parameters. Their XML readers belong to the beep and LED jobs, which
    // register them after this and so replace these entries.
    registerBuilderInFactory<BeepParameters>(factory, JobNames::BEEP_JOB_NAME);
    // Like the beep entry above, this one takes the default XML builder, emptyParametersFromXml,
    // until the LED job's registration replaces it.
    registerBuilderInFactory<SetLedColorParameters>(factory, JobNames::SET_LED_COLOR_JOB_NAME);
}

}  // namespace quavel
