/*
 * Writes a measurement into a tinyxml2 document and reads one back from it. Writing builds a
 * "quavel-measurement" element and adds the hardware description first when there is one. Each
 * dataset then writes itself through its own context, and its element is appended in list order.
 * Reading takes an optional "hardware-info" child, then every "dataset" child in document order,
 * each handed to readDatasetElement by its "type" attribute. In both directions the first failure
 * ends the work, with the reason left in the context.
 */
#include "measurement_files/measurement.hpp"

#include "datasets/dc_dataset.hpp"
#include "datasets/eis_dataset.hpp"
#include "measurement_files/hardware_info_xml.hpp"

#include <fmt/format.h>
#include <tinyxml2.h>

namespace quavel::QXml {

void Measurement::appendDataset(std::shared_ptr<DataSet> dataset) {
    if (dataset) datasets.push_back(std::move(dataset));
}

void Measurement::serializeToXml(XmlSerializationContext& context) const {
    // Cleared first, so any refusal below leaves the caller with a null element and a reason in
    // context.error.
    context.element = nullptr;
    tinyxml2::XMLElement* element = context.document.NewElement(XML_ELEMENT_NAME.data());
    if (hardware_info) element->InsertEndChild(writeHardwareInfoElement(*hardware_info, context.document));
    for (const auto& dataset : datasets) {
        // Each dataset gets a fresh context on the same document, so its element and error stay
        // apart from the measurement's until they are checked.
        XmlSerializationContext inner{context.document};
        dataset->serializeToXml(inner);
        if (inner.element == nullptr) {
            // The dataset's own reason is kept when it gave one; otherwise a generic
            // RESOURCE_CONTENT_INVALID is made.
            context.error = inner.error ? std::move(inner.error)
                                        : std::optional<ErrorObject>(ErrorObject(
                                              ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                                              std::string("a dataset could not be written")));
            // The measurement element was never inserted, so it is deleted together with the
            // datasets already appended under it.
            context.document.DeleteNode(element);
            return;
        }
        element->InsertEndChild(inner.element);
    }
    context.element = element;
}

// The "type" value is compared exactly, so "ac" or "Dc" is rejected as unknown. The element must
// not be null.
std::shared_ptr<DataSet> readDatasetElement(const tinyxml2::XMLElement* element, DeserializationContext& context) {
    const char* type = element->Attribute("type");
    if (type == nullptr) {
        context.reportError("<dataset> is missing its required 'type' attribute");
        return {};
    }
    const std::string_view kind(type);
    if (kind == "AC") return EisDataset::fromXml(element, context);
    if (kind == "DC") return DcDataset::fromXml(element, context);
    context.reportError(
        fmt::format("<dataset type={0}{1}{0}> is not a known dataset type (expected {0}AC{0} or {0}DC{0})", '"', kind));
    return {};
}

std::shared_ptr<Measurement> Measurement::parse(const tinyxml2::XMLElement* element, DeserializationContext& context) {
    auto measurement = std::make_shared<Measurement>();
    // Only the first "hardware-info" child is read. It is optional, but one that reads back only
    // in part fails the whole measurement.
    if (const auto* hardware = element->FirstChildElement("hardware-info")) {
        HardwareInfo info;
        if (!readHardwareInfoElement(info, hardware)) {
            context.reportError("<hardware-info> is present but could not be parsed");
            return {};
        }
        measurement->hardware_info = std::move(info);
    }
    std::size_t index = 0;
    // index counts the dataset children from 0 and is used only in the generic message.
    for (const auto* dataset = element->FirstChildElement("dataset"); dataset != nullptr;
         dataset = dataset->NextSiblingElement("dataset"), ++index) {
        auto read = readDatasetElement(dataset, context);
        if (!read) {
            // A reader may already have reported a more precise reason; the generic one is added
            // only when none was given.
            if (!context.hasError()) context.reportError(fmt::format("<dataset> #{} could not be parsed", index));
            return {};
        }
        measurement->datasets.push_back(std::move(read));
    }
    return measurement;
}

}  // namespace quavel::QXml
