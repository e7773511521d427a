/*
 * Converts a HardwareInfo to and from a "hardware-info" XML element. The element holds a
 * "workstation" child and three lists ("paths", "potentiostats", "cards"). Each list is a
 * container element with one singular-named child per record, and paths and potentiostats nest
 * range lists built the same way. Writing builds the whole tree from the record. Reading fills
 * each part on its own, so one missing part does not stop the others, and it reports false if any
 * part was missing or incomplete. Optional attributes that are absent or unreadable fall back to
 * zero, false or empty.
 */
#include "measurement_files/hardware_info_xml.hpp"

#include "measurement_files/xml_values.hpp"
#include "quavel_json_common/json_common/enum_names.hpp"
#include "quavel_link_json/jobs/common/xml_fields.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

#include <limits>
#include <string>
#include <vector>

namespace quavel::QXml {

namespace {

using tinyxml2::XMLElement;

// --- writing ------------------------------------------------------------------------------------

void setText(XMLElement* e, const char* name, const std::string& value) { setTextAttribute(e, name, value); }
void setDouble(XMLElement* e, const char* name, double value) {
    e->SetAttribute(name, xml_fields::doubleText(value).c_str());
}
void setBool(XMLElement* e, const char* name, bool value) { e->SetAttribute(name, value ? "true" : "false"); }
template <class I>
void setInteger(XMLElement* e, const char* name, I value) {
    // Integers are written as plain decimal text through fmt, so the reader's integer scanners
    // read the same text back.
    e->SetAttribute(name, fmt::format("{}", value).c_str());
}

// The container, and one child per record named like the container without its last character.
template <class T, class Write>
void writeList(XMLElement* parent, const char* container, const std::vector<T>& records, Write&& write) {
    // The container is written even when `records` is empty. The reader then finds it and yields
    // an empty list instead of failing.
    XMLElement* list = appendChild(parent, container);
    // The child name is the container name minus its last character, e.g. "paths" gives "path" and
    // "gain_ranges" gives "gain_range". readList derives it the same way, so both sides always
    // agree.
    const std::string childName(container, std::char_traits<char>::length(container) - 1);
    for (const T& record : records) write(appendChild(list, childName.c_str()), record);
}

void writeGainRange(XMLElement* e, const GainRange& r) {
    setInteger(e, "index", r.index);
    setBool(e, "enabled", r.enabled);
    setDouble(e, "nominal_gain", r.nominal_gain);
}
void writeFilterRange(XMLElement* e, const FilterRange& r) {
    setInteger(e, "index", r.index);
    setBool(e, "enabled", r.enabled);
    setDouble(e, "frequency", r.frequency);
}
void writeCurrentRange(XMLElement* e, const CurrentRange& r) {
    setInteger(e, "index", r.index);
    setBool(e, "enabled", r.enabled);
    setDouble(e, "current", r.current);
    setDouble(e, "resistance", r.resistance);
}
void writeVoltageRange(XMLElement* e, const VoltageRange& r) {
    setInteger(e, "index", r.index);
    setDouble(e, "voltage", r.voltage);
}
void writeBandwidthRange(XMLElement* e, const BandwidthRange& r) {
    setInteger(e, "index", r.index);
    setBool(e, "enabled", r.enabled);
}
void writeComplianceRange(XMLElement* e, const ComplianceRange& r) {
    setInteger(e, "index", r.index);
    setDouble(e, "compliance", r.compliance);
}

// An unnamed enum value is written as "NORMAL", which is also the mode the reader assumes before
// parsing the attribute.
const char* modeName(WorkstationModeEnum mode) {
    const char* name = enumName(mode);
    return name != nullptr ? name : "NORMAL";
}

// --- reading ------------------------------------------------------------------------------------

// Reads every attribute it is asked for, remembering whether a required one was missing.
class AttributeReader {
public:
    explicit AttributeReader(const XMLElement* element) : element_(element) {}

    // A missing required attribute leaves `value` unchanged and marks the reader incomplete. Later
    // attributes are still read, so one gap does not hide the rest.
    void required(const char* name, std::string& value) {
        const auto text = attributeText(element_, name);
        if (text) {
            value = std::string(*text);
        } else {
            complete_ = false;
        }
    }
    // The field is zeroed first, so a missing attribute gives 0.0. Whatever a failed scan left in
    // `value` is also replaced by 0.0.
    void optionalDouble(const char* name, double& value) {
        value = 0.0;
        const auto text = attributeText(element_, name);
        if (text && !scanDouble(*text, value)) value = 0.0;
    }
    void optionalBool(const char* name, bool& value) {
        value = false;
        const auto text = attributeText(element_, name);
        if (text && !scanBool(*text, value)) value = false;
    }
    // The text is parsed as 64-bit and then range-checked. For example, "3000000000" scans but
    // exceeds 2147483647, so the field stays 0 instead of wrapping.
    void optionalInt32(const char* name, std::int32_t& value) {
        value = 0;
        std::int64_t wide = 0;
        const auto text = attributeText(element_, name);
        if (text && scanInt64(*text, wide) && wide >= std::numeric_limits<std::int32_t>::min() &&
            wide <= std::numeric_limits<std::int32_t>::max()) {
            value = static_cast<std::int32_t>(wide);
        }
    }
    bool complete() const noexcept { return complete_; }

private:
    const XMLElement* element_;
    bool complete_ = true;
};

// All or nothing: a missing container, or any child whose reader fails, returns false and leaves
// `target` as it was. Children with other element names are ignored.
template <class T, class Read>
bool readList(const XMLElement* parent, const char* container, std::vector<T>& target, Read&& read) {
    const XMLElement* list = parent->FirstChildElement(container);
    if (list == nullptr) return false;
    const std::string childName(container, std::char_traits<char>::length(container) - 1);
    std::vector<T> records;
    for (const XMLElement* child = list->FirstChildElement(childName.c_str()); child != nullptr;
         child = child->NextSiblingElement(childName.c_str())) {
        // Each record starts value-initialised, so fields its reader does not touch keep their
        // defaults rather than values from an earlier record.
        T record{};
        if (!read(child, record)) return false;
        records.push_back(std::move(record));
    }
    target = std::move(records);
    return true;
}

// The range readers have no required attributes, so they always succeed; a bad index or flag just
// becomes 0 or false.
bool readGainRange(const XMLElement* e, GainRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalBool("enabled", r.enabled);
    a.optionalDouble("nominal_gain", r.nominal_gain);
    return true;
}
bool readFilterRange(const XMLElement* e, FilterRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalBool("enabled", r.enabled);
    a.optionalDouble("frequency", r.frequency);
    return true;
}
bool readCurrentRange(const XMLElement* e, CurrentRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalBool("enabled", r.enabled);
    a.optionalDouble("current", r.current);
    a.optionalDouble("resistance", r.resistance);
    return true;
}
bool readVoltageRange(const XMLElement* e, VoltageRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalDouble("voltage", r.voltage);
    return true;
}
bool readBandwidthRange(const XMLElement* e, BandwidthRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalBool("enabled", r.enabled);
    return true;
}
bool readComplianceRange(const XMLElement* e, ComplianceRange& r) {
    AttributeReader a(e);
    a.optionalInt32("index", r.index);
    a.optionalDouble("compliance", r.compliance);
    return true;
}

// Both range lists are read even when a required attribute is missing. The path is rejected if any
// required attribute or either range container is absent, and readList then discards the whole
// "paths" list.
bool readPath(const XMLElement* e, PathInfo& p) {
    AttributeReader a(e);
    a.required("url", p.url);
    a.required("urn", p.urn);
    a.required("sampling", p.sampling);
    a.required("source", p.source);
    a.optionalDouble("relevance", p.relevance);
    const bool gains = readList(e, "gain_ranges", p.gain_ranges, readGainRange);
    const bool filters = readList(e, "filter_ranges", p.filter_ranges, readFilterRange);
    return a.complete() && gains && filters;
}

// As for paths: all four range containers must be present and the five text attributes must exist
// (empty text counts as present).
bool readPotentiostat(const XMLElement* e, PotentiostatInfo& p) {
    AttributeReader a(e);
    a.required("url", p.url);
    a.required("urn", p.urn);
    a.required("identifier", p.identifier);
    a.required("serialnumber", p.serialnumber);
    a.required("software", p.software);
    a.optionalBool("has_calibration_data", p.has_calibration_data);
    a.optionalInt32("dac_resolution", p.dac_resolution);
    const bool current = readList(e, "current_ranges", p.current_ranges, readCurrentRange);
    const bool voltage = readList(e, "voltage_ranges", p.voltage_ranges, readVoltageRange);
    const bool bandwidth = readList(e, "bandwidth_ranges", p.bandwidth_ranges, readBandwidthRange);
    const bool compliance = readList(e, "compliance_ranges", p.compliance_ranges, readComplianceRange);
    return a.complete() && current && voltage && bandwidth && compliance;
}

// A card has only required text attributes; any one missing rejects it, and with it the whole
// "cards" list.
bool readCard(const XMLElement* e, CardInfo& c) {
    AttributeReader a(e);
    a.required("name", c.name);
    a.required("symbol", c.symbol);
    a.required("serialnumber", c.serialnumber);
    a.required("firmware", c.firmware);
    a.required("hardware", c.hardware);
    return a.complete();
}

// Fails only when the "workstation" element is absent. Every attribute falls back instead of
// failing: protocol_version to 0 when missing or unscannable, texts to empty, mode to NORMAL.
bool readWorkstation(const XMLElement* parent, WorkstationInfo& w) {
    const XMLElement* e = parent->FirstChildElement("workstation");
    if (e == nullptr) return false;
    w.protocol_version = 0;
    if (const auto text = attributeText(e, "protocol_version"); !text || !scanUint64(*text, w.protocol_version)) {
        w.protocol_version = 0;
    }
    w.serial_number = attributeOrEmpty(e, "serial_number");
    w.model_name = attributeOrEmpty(e, "model_name");
    w.firmware_version = attributeOrEmpty(e, "firmware_version");
    w.firmware_build_id = attributeOrEmpty(e, "firmware_build_id");
    w.cpu_card_uuid = attributeOrEmpty(e, "cpu_card_uuid");
    w.system_mac = attributeOrEmpty(e, "system_mac");
    w.system_name = attributeOrEmpty(e, "system_name");
    w.mode = WorkstationModeEnum::NORMAL;
    // Mode is preset to NORMAL just above, so that NORMAL is the default before the name is looked
    // up; the lookup's result is not checked.
    enumFromName(attributeOrEmpty(e, "mode"), w.mode);
    return true;
}

}  // namespace

// The root is created by `document` but not inserted into it, so the caller must attach the
// returned element. The writer emits every field, so its output reads back with all four parts
// present.
tinyxml2::XMLElement* writeHardwareInfoElement(const HardwareInfo& info, tinyxml2::XMLDocument& document) {
    XMLElement* root = document.NewElement("hardware-info");
    XMLElement* w = appendChild(root, "workstation");
    const WorkstationInfo& ws = info.workstation;
    setInteger(w, "protocol_version", ws.protocol_version);
    setText(w, "serial_number", ws.serial_number);
    setText(w, "model_name", ws.model_name);
    setText(w, "firmware_version", ws.firmware_version);
    setText(w, "firmware_build_id", ws.firmware_build_id);
    setText(w, "cpu_card_uuid", ws.cpu_card_uuid);
    setText(w, "system_mac", ws.system_mac);
    setText(w, "system_name", ws.system_name);
    // Written through modeName, so an enum value without a name still yields a mode text the
    // reader accepts.
    w->SetAttribute("mode", modeName(ws.mode));

    writeList(root, "paths", info.paths, [](XMLElement* e, const PathInfo& p) {
        setText(e, "url", p.url);
        setText(e, "urn", p.urn);
        setText(e, "sampling", p.sampling);
        setText(e, "source", p.source);
        setDouble(e, "relevance", p.relevance);
        writeList(e, "gain_ranges", p.gain_ranges, writeGainRange);
        writeList(e, "filter_ranges", p.filter_ranges, writeFilterRange);
    });
    writeList(root, "potentiostats", info.potentiostats, [](XMLElement* e, const PotentiostatInfo& p) {
        setText(e, "url", p.url);
        setText(e, "urn", p.urn);
        setText(e, "identifier", p.identifier);
        setText(e, "serialnumber", p.serialnumber);
        setText(e, "software", p.software);
        setBool(e, "has_calibration_data", p.has_calibration_data);
        setInteger(e, "dac_resolution", p.dac_resolution);
        writeList(e, "current_ranges", p.current_ranges, writeCurrentRange);
        writeList(e, "voltage_ranges", p.voltage_ranges, writeVoltageRange);
        writeList(e, "bandwidth_ranges", p.bandwidth_ranges, writeBandwidthRange);
        writeList(e, "compliance_ranges", p.compliance_ranges, writeComplianceRange);
    });
    writeList(root, "cards", info.cards, [](XMLElement* e, const CardInfo& c) {
        setText(e, "name", c.name);
        setText(e, "symbol", c.symbol);
        setText(e, "serialnumber", c.serialnumber);
        setText(e, "firmware", c.firmware);
        setText(e, "hardware", c.hardware);
    });
    return root;
}

bool readHardwareInfoElement(HardwareInfo& info, const tinyxml2::XMLElement* element) {
    if (element == nullptr) return false;
    // The workstation is read into a copy, so a missing element leaves info.workstation unchanged,
    // just as readList leaves a list unchanged. The function returns true only when all four parts
    // were read, but each part that did read is kept either way.
    WorkstationInfo workstation = info.workstation;
    const bool workstationRead = readWorkstation(element, workstation);
    if (workstationRead) info.workstation = std::move(workstation);
    const bool pathsRead = readList(element, "paths", info.paths, readPath);
    const bool potentiostatsRead = readList(element, "potentiostats", info.potentiostats, readPotentiostat);
    const bool cardsRead = readList(element, "cards", info.cards, readCard);
    return workstationRead && pathsRead && potentiostatsRead && cardsRead;
}

}  // namespace quavel::QXml
