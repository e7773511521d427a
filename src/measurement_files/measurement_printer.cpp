/*
 * Changes two hooks of tinyxml2's printer so that attribute values and texts a reader would
 * normalize are written with character references. Attributes with no tab, line feed or carriage
 * return, and texts with no carriage return that are not all white space, go to the base printer
 * unchanged. Everything else is opened as the base printer opens it, and writeEscaped then writes
 * it character by character.
 */
#include "measurement_files/measurement_printer.hpp"

#include <cstring>

namespace quavel::QXml {

namespace {

// The four XML white-space characters, used by onlySpace with strspn.
constexpr const char* kXmlSpace = " \t\n\r";

// The character reference of a white-space character.
const char* spaceReference(char c) noexcept {
    switch (c) {
        case ' ': return "&#32;";
        case '\t': return "&#9;";
        case '\n': return "&#10;";
        // Callers pass only one of the four white-space characters here, so anything else is taken
        // as a carriage return.
        default: return "&#13;";
    }
}

// Non-empty and nothing but white space.
bool onlySpace(const char* text) noexcept { return *text != '\0' && text[std::strspn(text, kXmlSpace)] == '\0'; }

}  // namespace

bool MeasurementPrinter::VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) {
    const tinyxml2::XMLElement* parent = element.Parent() != nullptr ? element.Parent()->ToElement() : nullptr;
    // The parent element decides compact mode, so an element's opening follows the layout of the
    // element it sits in. The root has no element parent, so it decides for itself.
    OpenElement(element.Name(), CompactMode(parent != nullptr ? *parent : element));
    for (; attribute != nullptr; attribute = attribute->Next()) {
        // Values without these three characters read back unchanged through PushAttribute, which
        // escapes them as tinyxml2 does.
        if (std::strpbrk(attribute->Value(), "\t\n\r") == nullptr) {
            PushAttribute(attribute->Name(), attribute->Value());
            continue;
        }
        // Written by hand in PushAttribute's shape: space, name, =", escaped value, closing quote.
        // For example, "a\tb" becomes a&#9;b.
        Putc(' ');
        Write(attribute->Name());
        Write("=\"");
        writeEscaped(attribute->Value(), true, false);
        Putc('"');
    }
    return true;
}

bool MeasurementPrinter::Visit(const tinyxml2::XMLText& text) {
    const char* value = text.Value();
    const bool blank = onlySpace(value);
    // CDATA is printed verbatim by the base printer. Only texts that are all white space, or that
    // hold a carriage return, take the path below.
    if (text.CData() || (!blank && std::strchr(value, '\r') == nullptr)) return tinyxml2::XMLPrinter::Visit(text);
    // PushText opens the text as the base printer does; the pieces follow it.
    PushText("", false);
    // A blank text such as "\n  " comes out as "&#10;  ": only its first character is referenced.
    writeEscaped(value, false, blank);
    return true;
}

void MeasurementPrinter::writeEscaped(const char* text, bool attribute, bool firstAsReference) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (p == text && firstAsReference) {
            Write(spaceReference(*p));
            continue;
        }
        switch (*p) {
            case '&': Write("&amp;"); break;
            case '<': Write("&lt;"); break;
            case '>': Write("&gt;"); break;
            // Only an attribute, delimited by double quotes, needs its quotes escaped.
            case '"': attribute ? Write("&quot;") : Putc('"'); break;
            // A carriage return is referenced in both places, since readers turn it into a line
            // feed everywhere.
            case '\r': Write("&#13;"); break;
            case '\t':
            case '\n': attribute ? Write(spaceReference(*p)) : Putc(*p); break;
            default: Putc(*p); break;
        }
    }
}

}  // namespace quavel::QXml
