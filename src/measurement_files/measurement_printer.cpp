#include "measurement_files/measurement_printer.hpp"

#include <cstring>

namespace quavel::QXml {

bool MeasurementPrinter::VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) {
    const tinyxml2::XMLElement* parent = element.Parent() != nullptr ? element.Parent()->ToElement() : nullptr;
    OpenElement(element.Name(), CompactMode(parent != nullptr ? *parent : element));
    for (; attribute != nullptr; attribute = attribute->Next()) {
        if (std::strchr(attribute->Value(), '\r') == nullptr) {
            PushAttribute(attribute->Name(), attribute->Value());
            continue;
        }
        Putc(' ');
        Write(attribute->Name());
        Write("=\"");
        writeEscaped(attribute->Value(), true);
        Putc('"');
    }
    return true;
}

bool MeasurementPrinter::Visit(const tinyxml2::XMLText& text) {
    const char* value = text.Value();
    if (text.CData() || std::strchr(value, '\r') == nullptr) return tinyxml2::XMLPrinter::Visit(text);
    // PushText opens the text as the base printer does; the pieces follow it.
    PushText("", false);
    writeEscaped(value, false);
    return true;
}

void MeasurementPrinter::writeEscaped(const char* text, bool attribute) {
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '&': Write("&amp;"); break;
            case '<': Write("&lt;"); break;
            case '>': Write("&gt;"); break;
            case '"': attribute ? Write("&quot;") : Putc('"'); break;
            case '\r': Write("&#13;"); break;
            default: Putc(*p); break;
        }
    }
}

}  // namespace quavel::QXml
