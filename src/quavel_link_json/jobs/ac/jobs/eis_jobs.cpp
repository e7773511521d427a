// The impedance jobs, the XML form of their parameters and their builders for the job parameter
// factory.

#include "quavel_link_json/jobs/ac/jobs/eis_jobs.hpp"

#include "quavel_link_json/jobs/common/xml_fields.hpp"
#include "quavel_link_json/jobs/job_parameter_factory.hpp"
#include "measurement_files/xml_values.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace quavel {

QUAVEL_AC_JOBS()

namespace {

using tinyxml2::XMLElement;

// 17 significant digits in general notation: every double reads back unchanged.
std::string doubleText(double value) { return fmt::format("{:.17g}", value); }

// For example, 0.1 is written as "0.10000000000000001".
void addDouble(XMLElement* parent, const char* name, double value) {
    xml_fields::appendTextElement(parent, name, doubleText(value));
}

void addCount(XMLElement* parent, const char* name, std::uint64_t value) {
    xml_fields::appendTextElement(parent, name, xml_fields::unsignedText(value));
}

// An absent value writes no element. A value enumName cannot name writes an empty element, which
// readDrift reads back as nullopt.
void addDrift(XMLElement* parent, const std::optional<DriftCorrection>& drift) {
    if (!drift) return;
    const char* name = enumName(*drift);
    xml_fields::appendTextElement(parent, "drift_correction", name != nullptr ? name : "");
}

// Absent writes nothing; present writes the literal text true or false.
void addWaveInResult(XMLElement* parent, const std::optional<bool>& flag) {
    if (flag) xml_fields::appendTextElement(parent, "multisine_wave_in_result", *flag ? "true" : "false");
}

// Appended as the last child of parent and returned for the caller to fill. The type attribute
// ("generate" or "table") is written but never checked by rangeOf.
XMLElement* addRange(QXml::XmlSerializationContext& context, XMLElement* parent, const char* type) {
    auto* range = context.document.NewElement("frequency_range");
    range->SetAttribute("type", type);
    parent->InsertEndChild(range);
    return range;
}

// The XML order of a spectrum entry differs from its JSON order.
void addSpectrum(QXml::XmlSerializationContext& context, XMLElement* range,
                 const std::vector<EisParametersFrequencyTableEntry>& spectrum) {
    // One entry per spectrum point, in vector order. An empty spectrum leaves the range without
    // children.
    for (const auto& point : spectrum) {
        auto* entry = context.document.NewElement("entry");
        addDouble(entry, "frequency", point.frequency);
        addDouble(entry, "amplitude", point.amplitude);
        addCount(entry, "meas_waves", point.meas_waves);
        addDouble(entry, "meas_duration", point.meas_duration);
        addCount(entry, "pre_waves", point.pre_waves);
        addDouble(entry, "pre_duration", point.pre_duration);
        range->InsertEndChild(entry);
    }
}

// Shared by every generate parameter type; P must have all ten fields below.
template <class P>
void addSweep(XMLElement* range, const P& p) {
    addDouble(range, "min_frequency", p.min_frequency);
    addDouble(range, "max_frequency", p.max_frequency);
    addDouble(range, "start_frequency", p.start_frequency);
    addCount(range, "points_per_decade_upper", p.points_per_decade_upper);
    addCount(range, "points_per_decade_lower", p.points_per_decade_lower);
    addDouble(range, "pre_duration", p.pre_duration);
    addCount(range, "pre_waves", p.pre_waves);
    addDouble(range, "meas_duration", p.meas_duration);
    addCount(range, "meas_waves", p.meas_waves);
    addDouble(range, "amplitude", p.amplitude);
}

// ------------------------------------------------------------------ reading

void readDouble(const XMLElement* parent, const char* name, double& value) {
    // A missing parent or element leaves the value unchanged, so the field keeps the value from
    // the struct's value-initialisation.
    if (parent == nullptr) return;
    if (const auto* child = parent->FirstChildElement(name)) xml_fields::readDouble(child, value);
}

// Decimal, or hexadecimal after "0x"; a present element that holds no count gives 0.
void readCount(const XMLElement* parent, const char* name, std::uint64_t& value) {
    // A missing element leaves the value unchanged.
    if (parent == nullptr) return;
    const auto* child = parent->FirstChildElement(name);
    if (child == nullptr) return;
    std::uint64_t parsed = 0;
    // A present element that does not scan becomes 0. For example, "0x10" gives 16 and "abc" gives
    // 0.
    value = QXml::scanUint64(QXml::elementText(child), parsed) ? parsed : 0;
}

std::optional<DriftCorrection> readDrift(const XMLElement* parent) {
    const auto* child = parent != nullptr ? parent->FirstChildElement("drift_correction") : nullptr;
    const char* text = child != nullptr ? child->GetText() : nullptr;
    DriftCorrection value{};
    // A missing element, an empty element (GetText returns null) or an unknown name all give
    // nullopt.
    if (text == nullptr || !enumFromName(std::string_view(text), value)) return std::nullopt;
    return value;
}

std::optional<bool> readWaveInResult(const XMLElement* parent) {
    const auto* child = parent != nullptr ? parent->FirstChildElement("multisine_wave_in_result") : nullptr;
    bool value = false;
    // A missing element or text that readBool rejects gives nullopt rather than false.
    if (child == nullptr || !xml_fields::readBool(child, value)) return std::nullopt;
    return value;
}

const XMLElement* rangeOf(const XMLElement* element) {
    // Takes the first frequency_range child whatever its type attribute says.
    return element != nullptr ? element->FirstChildElement("frequency_range") : nullptr;
}

template <class P>
void readSweep(const XMLElement* range, P& p) {
    // Without a range, every sweep field keeps its default.
    if (range == nullptr) return;
    readDouble(range, "min_frequency", p.min_frequency);
    readDouble(range, "max_frequency", p.max_frequency);
    readDouble(range, "start_frequency", p.start_frequency);
    readCount(range, "points_per_decade_upper", p.points_per_decade_upper);
    readCount(range, "points_per_decade_lower", p.points_per_decade_lower);
    readDouble(range, "pre_duration", p.pre_duration);
    readCount(range, "pre_waves", p.pre_waves);
    readDouble(range, "meas_duration", p.meas_duration);
    readCount(range, "meas_waves", p.meas_waves);
    readDouble(range, "amplitude", p.amplitude);
}

std::vector<EisParametersFrequencyTableEntry> readSpectrum(const XMLElement* range) {
    std::vector<EisParametersFrequencyTableEntry> spectrum;
    if (range == nullptr) return spectrum;
    // Entries are read in document order, and other child names are skipped. A sub-element missing
    // from an entry leaves that field at the zero from point{}.
    for (const auto* entry = range->FirstChildElement("entry"); entry != nullptr;
         entry = entry->NextSiblingElement("entry")) {
        EisParametersFrequencyTableEntry point{};
        readDouble(entry, "frequency", point.frequency);
        readDouble(entry, "amplitude", point.amplitude);
        readCount(entry, "meas_waves", point.meas_waves);
        readDouble(entry, "meas_duration", point.meas_duration);
        readCount(entry, "pre_waves", point.pre_waves);
        readDouble(entry, "pre_duration", point.pre_duration);
        spectrum.push_back(point);
    }
    return spectrum;
}

template <class P>
std::shared_ptr<MeasurementParameters> wrap(P p) {
    // Boxes the concrete struct as generic MeasurementParameters for the factory.
    return std::make_shared<SerializableParameterStruct<P>>(std::move(p));
}

}  // namespace

// ------------------------------------------------------------------ writers

void serializeParametersToXml(const EisParametersGenerate& p, QXml::XmlSerializationContext& context) {
    // Each writer builds a "parameters" element without inserting it into the document. It stores
    // the element in context.element, where the caller picks it up.
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addDrift(element, p.drift_correction);
    addSweep(addRange(context, element, "generate"), p);
    context.element = element;
}

void serializeParametersToXml(const GeisVaParametersGenerate& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addDouble(element, "minimum_current_amplitude", p.minimum_current_amplitude);
    addDouble(element, "maximum_current_amplitude", p.maximum_current_amplitude);
    addDrift(element, p.drift_correction);
    addSweep(addRange(context, element, "generate"), p);
    context.element = element;
}

void serializeParametersToXml(const EisParametersFrequencyTable& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addDrift(element, p.drift_correction);
    addSpectrum(context, addRange(context, element, "table"), p.spectrum);
    context.element = element;
}

void serializeParametersToXml(const GeisVaParametersFrequencyTable& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addDouble(element, "minimum_current_amplitude", p.minimum_current_amplitude);
    addDouble(element, "maximum_current_amplitude", p.maximum_current_amplitude);
    addDrift(element, p.drift_correction);
    addSpectrum(context, addRange(context, element, "table"), p.spectrum);
    context.element = element;
}

void serializeParametersToXml(const EisMultisineParametersGenerate& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addWaveInResult(element, p.multisine_wave_in_result);
    addDrift(element, p.drift_correction);
    auto* range = addRange(context, element, "generate");
    addSweep(range, p);
    // The multisine counts follow the sweep fields inside the same range element.
    addCount(range, "multisine_pre_waves", p.multisine_pre_waves);
    addCount(range, "multisine_meas_waves", p.multisine_meas_waves);
    addCount(range, "multisine_decades", p.multisine_decades);
    addCount(range, "multisine_starting_harmonic", p.multisine_starting_harmonic);
    context.element = element;
}

void serializeParametersToXml(const EisMultiSineTable& p, QXml::XmlSerializationContext& context) {
    auto* element = context.document.NewElement("parameters");
    addDouble(element, "bias", p.bias);
    addWaveInResult(element, p.multisine_wave_in_result);
    addDrift(element, p.drift_correction);
    auto* range = addRange(context, element, "table");
    addDouble(range, "fundamental_frequency", p.fundamental_frequency);
    addDouble(range, "pre_duration", p.pre_duration);
    addCount(range, "pre_waves", p.pre_waves);
    addDouble(range, "meas_duration", p.meas_duration);
    addCount(range, "meas_waves", p.meas_waves);
    addDouble(range, "amplitude", p.amplitude);
    // Each harmonic becomes an entry after the range's scalar fields, in vector order.
    for (const auto& harmonic : p.harmonics) {
        auto* entry = context.document.NewElement("entry");
        addCount(entry, "harmonic", harmonic.harmonic);
        addDouble(entry, "weight", harmonic.weight);
        range->InsertEndChild(entry);
    }
    context.element = element;
}

// ------------------------------------------------------------------ builders

std::shared_ptr<MeasurementParameters> eisParametersGenerateFromXml(const XMLElement* element) {
    // Every helper tolerates a null element or range, so a missing element yields a
    // default-constructed parameter set rather than an error.
    EisParametersGenerate p{};
    readDouble(element, "bias", p.bias);
    p.drift_correction = readDrift(element);
    readSweep(rangeOf(element), p);
    return wrap(std::move(p));
}

std::shared_ptr<MeasurementParameters> geisVaParametersGenerateFromXml(const XMLElement* element) {
    GeisVaParametersGenerate p{};
    readDouble(element, "bias", p.bias);
    readDouble(element, "minimum_current_amplitude", p.minimum_current_amplitude);
    readDouble(element, "maximum_current_amplitude", p.maximum_current_amplitude);
    p.drift_correction = readDrift(element);
    readSweep(rangeOf(element), p);
    return wrap(std::move(p));
}

std::shared_ptr<MeasurementParameters> eisParametersFrequencyTableFromXml(const XMLElement* element) {
    EisParametersFrequencyTable p{};
    readDouble(element, "bias", p.bias);
    p.drift_correction = readDrift(element);
    p.spectrum = readSpectrum(rangeOf(element));
    return wrap(std::move(p));
}

std::shared_ptr<MeasurementParameters> geisVaParametersFrequencyTableFromXml(const XMLElement* element) {
    GeisVaParametersFrequencyTable p{};
    readDouble(element, "bias", p.bias);
    readDouble(element, "minimum_current_amplitude", p.minimum_current_amplitude);
    readDouble(element, "maximum_current_amplitude", p.maximum_current_amplitude);
    p.drift_correction = readDrift(element);
    p.spectrum = readSpectrum(rangeOf(element));
    return wrap(std::move(p));
}

std::shared_ptr<MeasurementParameters> eisMultisineParametersGenerateFromXml(const XMLElement* element) {
    EisMultisineParametersGenerate p{};
    readDouble(element, "bias", p.bias);
    // Absent flags stay nullopt, matching the writer, which omits them.
    p.multisine_wave_in_result = readWaveInResult(element);
    p.drift_correction = readDrift(element);
    const XMLElement* range = rangeOf(element);
    readSweep(range, p);
    readCount(range, "multisine_pre_waves", p.multisine_pre_waves);
    readCount(range, "multisine_meas_waves", p.multisine_meas_waves);
    readCount(range, "multisine_decades", p.multisine_decades);
    readCount(range, "multisine_starting_harmonic", p.multisine_starting_harmonic);
    return wrap(std::move(p));
}

std::shared_ptr<MeasurementParameters> eisMultiSineTableFromXml(const XMLElement* element) {
    EisMultiSineTable p{};
    readDouble(element, "bias", p.bias);
    p.multisine_wave_in_result = readWaveInResult(element);
    p.drift_correction = readDrift(element);
    const XMLElement* range = rangeOf(element);
    readDouble(range, "fundamental_frequency", p.fundamental_frequency);
    readDouble(range, "pre_duration", p.pre_duration);
    readCount(range, "pre_waves", p.pre_waves);
    readDouble(range, "meas_duration", p.meas_duration);
    readCount(range, "meas_waves", p.meas_waves);
    readDouble(range, "amplitude", p.amplitude);
    // The loop dereferences range, so it alone needs an explicit null check.
    if (range != nullptr) {
        for (const auto* entry = range->FirstChildElement("entry"); entry != nullptr;
             entry = entry->NextSiblingElement("entry")) {
            EisMultiSineTableEntry harmonic{};
            readCount(entry, "harmonic", harmonic.harmonic);
            readDouble(entry, "weight", harmonic.weight);
            p.harmonics.push_back(harmonic);
        }
    }
    return wrap(std::move(p));
}

// Binds each of the six parameter types to its job name in the factory, pairing it with the
// builder that reads that type's XML.
void registerEisParameterBuilders(JobParameterFactory& factory) {
    registerBuilderInFactory<EisParametersGenerate>(factory, JobNames::EIS_GENERATE_JOB_NAME,
                                                    eisParametersGenerateFromXml);
    registerBuilderInFactory<EisParametersFrequencyTable>(factory, JobNames::EIS_TABLE_JOB_NAME,
                                                          eisParametersFrequencyTableFromXml);
    registerBuilderInFactory<EisMultiSineTable>(factory, JobNames::EIS_MULTISINE_TABLE_JOB_NAME,
                                                eisMultiSineTableFromXml);
    registerBuilderInFactory<EisMultisineParametersGenerate>(factory, JobNames::EIS_MULTISINE_GENERATE_JOB_NAME,
                                                             eisMultisineParametersGenerateFromXml);
    registerBuilderInFactory<GeisVaParametersGenerate>(factory, JobNames::GEIS_VA_GENERATE_JOB_NAME,
                                                       geisVaParametersGenerateFromXml);
    registerBuilderInFactory<GeisVaParametersFrequencyTable>(factory, JobNames::GEIS_VA_TABLE_JOB_NAME,
                                                             geisVaParametersFrequencyTableFromXml);
}

}  // namespace quavel
