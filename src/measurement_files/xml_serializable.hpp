#pragma once

// The interface of everything that can be written to the measurement XML format.

#include "quavel_json_common/json_common/logging/error_object.hpp"

#include <optional>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace quavel::QXml {

// One serialization: the document creates and owns every node; the writer leaves the element it
// made in `element` without inserting it anywhere, the caller does that. A writer that refuses its
// object (a dataset whose tracks do not match its header) leaves `element` empty and says why in
// `error`; a text that no file can hold throws UnstorableText (xml_values.hpp) from the helper
// that hands it to the document, and the exporter refuses the object with its message.
struct XmlSerializationContext {
    tinyxml2::XMLDocument& document;
    tinyxml2::XMLElement* element = nullptr;
    std::optional<ErrorObject> error = std::nullopt;
};

class XmlSerializable {
public:
    virtual ~XmlSerializable() = default;
    virtual void serializeToXml(XmlSerializationContext& context) const = 0;

protected:
    XmlSerializable() = default;
    XmlSerializable(const XmlSerializable&) = default;
    XmlSerializable(XmlSerializable&&) = default;
    XmlSerializable& operator=(const XmlSerializable&) = default;
    XmlSerializable& operator=(XmlSerializable&&) = default;
};

}  // namespace quavel::QXml
