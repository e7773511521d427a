#pragma once

// The interface of everything that can be written to the measurement XML format.

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace quavel::QXml {

// One serialization: the document creates and owns every node; the writer leaves the element it
// made in `element` without inserting it anywhere, the caller does that.
struct XmlSerializationContext {
    tinyxml2::XMLDocument& document;
    tinyxml2::XMLElement* element = nullptr;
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
