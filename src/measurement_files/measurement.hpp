#pragma once

// The payload of a measurement file: datasets in the order they were added, and optionally the
// hardware description of the workstation that measured them.

#include "datasets/dataset.hpp"
#include "measurement_files/deserialization_context.hpp"
#include "measurement_files/xml_serializable.hpp"
#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quavel::QXml {

class Measurement : public XmlSerializable {
public:
    static constexpr std::string_view XML_ELEMENT_NAME = "quavel-measurement";

    Measurement() = default;
    explicit Measurement(HardwareInfo hardwareInfo) : hardware_info(std::move(hardwareInfo)) {}
    explicit Measurement(std::shared_ptr<DataSet> dataset) { appendDataset(std::move(dataset)); }

    // An empty pointer is not added.
    void appendDataset(std::shared_ptr<DataSet> dataset);
    const std::vector<std::shared_ptr<DataSet>>& getDatasets() const noexcept { return datasets; }
    void setHardwareInfo(std::optional<HardwareInfo> info) { hardware_info = std::move(info); }
    const std::optional<HardwareInfo>& getHardwareInfo() const noexcept { return hardware_info; }

    // "quavel-measurement": "hardware-info" when there is a description, then one element per
    // dataset. A dataset that refuses to be written refuses the whole measurement (the reason
    // stays in the context).
    void serializeToXml(XmlSerializationContext& context) const override;
    // Empty after reporting the reason to the context.
    static std::shared_ptr<Measurement> parse(const tinyxml2::XMLElement* element, DeserializationContext& context);

    std::vector<std::shared_ptr<DataSet>> datasets;
    std::optional<HardwareInfo> hardware_info;
};

// The reader of a "dataset" element, chosen by its "type" attribute ("AC" or "DC").
std::shared_ptr<DataSet> readDatasetElement(const tinyxml2::XMLElement* element, DeserializationContext& context);

}  // namespace quavel::QXml
