/*
 * Checks UTF-8 against the lead-byte ranges and second-byte bounds of the encoding, and replaces
 * invalid bytes with U+FFFD. sequenceAt decodes one sequence and measures its maximal invalid
 * subpart. firstInvalid scans with an eight-byte ASCII fast path and stops at the first failure.
 * repairedUtf8 copies the valid prefix in one step and rebuilds the rest sequence by sequence.
 * repairDocumentTexts applies that repair in place to a parsed tinyxml2 tree.
 */
#include "measurement_files/utf8_text.hpp"

#include <tinyxml2.h>

#include <cstdint>
#include <cstring>

namespace quavel::QXml {

namespace {

// The length of the valid sequence at `pos`, or 0 when it is invalid; `consumed` is then the
// length of its maximal invalid subpart (at least 1).
std::size_t sequenceAt(std::string_view text, std::size_t pos, std::size_t& consumed) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // pos must be below text.size(); each caller's loop condition guarantees it.
    const unsigned char lead = byte(pos);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0, C1 and F5..FF start no valid sequence, and so do bare continuation bytes 80..BF,
    // so each falls to the else as one invalid byte: Latin-1 B5 gives consumed 1 and becomes one
    // U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has the narrowed bounds. consumed grows with each accepted byte, so for
    // E2 82 41 the loop stops at 41 with consumed 2. E2 82 then becomes one replacement and 41 is
    // read anew. A sequence cut off by the end of the text also returns 0, with consumed covering
    // its bytes.
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) return 0;
        const unsigned char c = byte(pos + i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
        consumed = i + 1;
    }
    return length;
}

// Position of the first invalid sequence, or the text's size.
std::size_t firstInvalid(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII eight bytes at a time: the blocks of numbers are long.
        if (pos + 8 <= text.size()) {
            std::uint64_t word = 0;
            // memcpy reads the unaligned bytes without breaking aliasing rules; if no byte has its
            // high bit set, all eight are ASCII.
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        std::size_t consumed = 0;
        const std::size_t length = sequenceAt(text, pos, consumed);
        // Only where the failure starts matters here, so consumed is unused.
        if (length == 0) return pos;
        pos += length;
    }
    return pos;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept { return firstInvalid(text) == text.size(); }

std::size_t firstInvalidUtf8(std::string_view text) noexcept { return firstInvalid(text); }

std::string repairedUtf8(std::string_view text) {
    std::string result;
    std::size_t pos = firstInvalid(text);
    // Each replacement is three bytes in place of at least one, so the slack absorbs a few of them
    // before the string has to grow.
    result.reserve(text.size() + 16);
    result.append(text.substr(0, pos));
    while (pos < text.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequenceAt(text, pos, consumed);
        if (length == 0) {
            result.append("\xEF\xBF\xBD");
            pos += consumed;
        } else {
            result.append(text.substr(pos, length));
            pos += length;
        }
    }
    return result;
}

void repairDocumentTexts(tinyxml2::XMLDocument& document) {
    // Depth first without recursion: nesting depth is the file's choice.
    tinyxml2::XMLNode* node = document.FirstChild();
    // The walk descends to the first child, else climbs until a node has a next sibling. The climb
    // ends at the document, whose parent is null, and that ends the loop.
    while (node != nullptr) {
        if (tinyxml2::XMLElement* element = node->ToElement()) {
            // Each text is tested first, so valid ones are neither copied nor rewritten.
            if (!isValidUtf8(element->Name())) element->SetName(repairedUtf8(element->Name()).c_str());
            for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
                 attribute = attribute->Next()) {
                if (!isValidUtf8(attribute->Value())) {
                    element->SetAttribute(attribute->Name(), repairedUtf8(attribute->Value()).c_str());
                }
            }
        } else if (node->ToText() != nullptr && !isValidUtf8(node->Value())) {
            node->SetValue(repairedUtf8(node->Value()).c_str());
        }
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            continue;
        }
        while (node != nullptr && node->NextSibling() == nullptr) node = node->Parent();
        if (node != nullptr) node = node->NextSibling();
    }
}

}  // namespace quavel::QXml
