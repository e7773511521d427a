#pragma once

// The XML printer of measurement files: every text reads back exactly as it was given, through
// tinyxml2 and through any conforming XML reader.
// - A reader turns every carriage return of attribute values and text into a line feed, and every
//   tab and line feed of an attribute value into a space: those are written as the references
//   "&#13;", "&#9;" and "&#10;", which read back as themselves.
// - tinyxml2 drops a text that is only white space, so such a text starts with its first character
//   as a reference, which makes the reader see a text node.
// Everything else is printed as tinyxml2 prints it.

#include <tinyxml2.h>

#include <cstdio>

namespace quavel::QXml {

class MeasurementPrinter : public tinyxml2::XMLPrinter {
public:
    using tinyxml2::XMLPrinter::XMLPrinter;

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override;
    bool Visit(const tinyxml2::XMLText& text) override;
    using tinyxml2::XMLPrinter::Visit;
    using tinyxml2::XMLPrinter::VisitEnter;

private:
    void writeEscaped(const char* text, bool attribute, bool firstAsReference);
};

}  // namespace quavel::QXml
