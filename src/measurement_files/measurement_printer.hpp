#pragma once

// The XML printer of measurement files. A reader turns every carriage return of attribute values
// and text into a line feed, so the printer writes them as the reference "&#13;", which reads
// back as the carriage return; everything else is printed as tinyxml2 prints it.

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
    void writeEscaped(const char* text, bool attribute);
};

}  // namespace quavel::QXml
