#pragma once

// The "hardware-info" element: the description of the workstation that measured a file's data.

#include "quavel_json_common/json_common/configuration/device/hardware_info.hpp"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace quavel::QXml {

// Created in the document with all its children; the caller inserts it.
tinyxml2::XMLElement* writeHardwareInfoElement(const HardwareInfo& info, tinyxml2::XMLDocument& document);
// True when every part was read. The workstation and the three lists are read independently: a
// part that fails leaves its target as it was, the others are filled.
bool readHardwareInfoElement(HardwareInfo& info, const tinyxml2::XMLElement* element);

}  // namespace quavel::QXml
