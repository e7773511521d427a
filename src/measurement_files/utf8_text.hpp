#pragma once

// Text from measurement files that is not UTF-8 (files of other tools may hold Latin-1, for
// example "µA" as the single byte B5) is read with every invalid sequence replaced by U+FFFD, as
// Python's "replace" decoding does: the file stays readable, its numbers intact, and every text
// of an imported object is valid UTF-8, so it reads from Python and saves as it reads back.

#include <cstddef>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
}

namespace quavel::QXml {

bool isValidUtf8(std::string_view text) noexcept;
// Where the first invalid sequence starts; the text's size when there is none.
std::size_t firstInvalidUtf8(std::string_view text) noexcept;
// Each maximal invalid subsequence becomes one U+FFFD; valid text comes back unchanged.
std::string repairedUtf8(std::string_view text);
// Repairs the names of elements, the values of attributes and the text of text and CDATA nodes.
void repairDocumentTexts(tinyxml2::XMLDocument& document);

}  // namespace quavel::QXml
