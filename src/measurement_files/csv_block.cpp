/*
 * Reads and writes the semicolon-separated number tables that measurement files keep in XML CDATA
 * blocks. Reading works on a string_view of the block text. parseCsvDataTable checks that three
 * header lines have equal field counts, then fills preallocated columns row by row through
 * readRow. parseWaveRows reads waves of varying length, one per line, and readLegacyWaveTable
 * reads waves of fixed size after two header lines. Every number goes through parseCsvNumber,
 * which accepts only a whole field. CsvBlockWriter gathers text in one buffer and moves it into a
 * new CDATA node at the end of its element once its size estimate reaches kFlushEstimate, so
 * callers must call finish to write the last part.
 */
#include "measurement_files/csv_block.hpp"

#include "measurement_files/xml_values.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

namespace quavel::QXml {

namespace {

bool isLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }

// Position after a run of line feeds and carriage returns.
std::size_t skipLineBreaks(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && isLineBreak(text[pos])) ++pos;
    return pos;
}

// Reads `count` fields of one row into `put(i, value)`; fields end at ';', a line feed or the
// end; a field that is not the row's last must be followed by ';'; after the last a line feed is
// skipped. Advances `pos`.
template <class Put>
bool readRow(std::string_view text, std::size_t& pos, std::size_t count, Put&& put) {
    // Raw pointers let each field be parsed in place without copying it.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + pos;
    for (std::size_t i = 0; i < count; ++i) {
        const char* fieldEnd = p;
        while (fieldEnd != end && *fieldEnd != ';' && *fieldEnd != '\n') ++fieldEnd;
        double value = 0.0;
        if (!parseCsvNumber(std::string_view(p, static_cast<std::size_t>(fieldEnd - p)), value)) return false;
        put(i, value);
        p = fieldEnd;
        if (i + 1 < count) {
            // A short row with no ';' before a later field fails the whole read.
            if (p == end || *p != ';') return false;
            ++p;
        } else if (p != end && *p == '\n') {
            ++p;
        }
    }
    // pos moves only when the whole row parsed.
    pos = static_cast<std::size_t>(p - begin);
    return true;
}

}  // namespace

std::string sanitizeCsvField(std::string_view text) {
    std::string result(text);
    // Keeps free text from splitting into extra fields: "a;b" becomes "a,b".
    std::replace(result.begin(), result.end(), ';', ',');
    return result;
}

std::string csvHeaderField(std::string_view text) {
    std::string result = sanitizeCsvField(text);
    for (char& c : result) {
        // A NUL would end the block's text where the document takes it over.
        if (isLineBreak(c) || c == '\0') c = ' ';
    }
    // Dropping the '>' of each "]]>" keeps the text from closing the CDATA section, so "x]]>y"
    // becomes "x]]y"; the search resumes at the same place.
    for (std::size_t at = result.find("]]>"); at != std::string::npos; at = result.find("]]>", at)) {
        result.erase(at + 2, 1);
    }
    return result;
}

// There is always at least one field: "" gives one empty field, and "a;" gives "a" and "".
std::vector<std::string_view> splitCsvLine(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = line.find(';', start);
        if (semicolon == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, semicolon - start));
        start = semicolon + 1;
    }
}

bool parseCsvNumber(std::string_view field, double& value) noexcept {
    // Spaces, tabs and carriage returns are stripped on both sides, so "1.5\r" from a CRLF line
    // still parses.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!field.empty() && blank(field.front())) field.remove_prefix(1);
    while (!field.empty() && blank(field.back())) field.remove_suffix(1);
    if (field.empty()) return false;
    // The whole field must be consumed, so "1.5x" fails; from_chars also rejects a leading '+' and
    // out-of-range values.
    const auto result =
        std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::general);
    return result.ec == std::errc() && result.ptr == field.data() + field.size();
}

bool parseCsvDataTable(std::string_view text, Tracks& columns) {
    std::size_t pos = 0;
    std::size_t counts[3] = {0, 0, 0};
    // The three header lines are only counted, not stored; blank lines between them are skipped.
    for (std::size_t& count : counts) {
        pos = skipLineBreaks(text, pos);
        if (pos == text.size()) return false;
        const std::size_t lineEnd = std::min(text.find('\n', pos), text.size());
        count = splitCsvLine(text.substr(pos, lineEnd - pos)).size();
        pos = lineEnd;
    }
    // More fields than columns would index past columns; fewer are allowed and leave the extra
    // columns untouched.
    if (counts[0] != counts[1] || counts[1] != counts[2] || counts[0] > columns.size()) {
        std::fputs("column size mismatch\n", stderr);
        return false;
    }
    if (pos < text.size() && text[pos] == '\n') ++pos;
    const std::size_t fieldCount = counts[0];
    // The row count comes from the first column's preset size, not from the text, so extra lines
    // are ignored and missing rows fail on an empty field.
    const std::size_t rows = columns.empty() ? 0 : columns.front().size();
    for (std::size_t r = 0; r < rows; ++r) {
        // Each column used must hold at least as many entries as the first.
        if (!readRow(text, pos, fieldCount, [&](std::size_t c, double v) { columns[c][r] = v; })) return false;
    }
    return true;
}

bool parseWaveRows(std::string_view text, TrackWave& waves) {
    waves.clear();
    // Blank lines before the first and after the last wave are no waves; between waves an empty
    // line stays the empty wave that earlier writers wrote for it.
    std::size_t pos = skipLineBreaks(text, 0);
    std::size_t end = text.size();
    while (end > pos && isLineBreak(text[end - 1])) --end;
    text = text.substr(0, end);
    while (pos < text.size()) {
        std::size_t lineEnd = text.find('\n', pos);
        const bool terminated = lineEnd != std::string_view::npos;
        if (!terminated) lineEnd = text.size();
        std::string_view line = text.substr(pos, lineEnd - pos);
        pos = terminated ? lineEnd + 1 : text.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Track wave;
        wave.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1);
        std::size_t start = 0;
        // The <= runs once even for an empty line or a trailing ';'; empty fields are skipped, so
        // ";" gives an empty wave and "1;;2" gives {1,2}.
        while (start <= line.size()) {
            const std::size_t stop = std::min(line.find(';', start), line.size());
            const std::string_view field = line.substr(start, stop - start);
            if (!field.empty()) {
                double value = 0.0;
                if (!parseCsvNumber(field, value)) return false;
                wave.push_back(value);
            }
            start = stop + 1;
        }
        // The reserve counted empty fields too, so any surplus is released.
        wave.shrink_to_fit();
        waves.push_back(std::move(wave));
    }
    return true;
}

bool readLegacyWaveTable(TrackWave& waves, std::string_view text, std::uint64_t waveCount, std::uint64_t waveSize) {
    // All waves are sized from waveCount before the header is checked.
    waves.assign(static_cast<std::size_t>(waveCount), Track());
    std::size_t pos = 0;
    for (int header = 0; header < 2; ++header) {
        pos = skipLineBreaks(text, pos);
        if (pos == text.size()) return false;
        const std::size_t lineEnd = std::min(text.find('\n', pos), text.size());
        if (lineEnd == pos) return false;
        pos = lineEnd;
    }
    // With no waves, the two header lines alone suffice.
    if (waveCount == 0) return true;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    for (Track& wave : waves) {
        wave.assign(static_cast<std::size_t>(waveSize), 0.0);
        // Each wave reads exactly waveSize values from one row.
        if (!readRow(text, pos, wave.size(), [&](std::size_t i, double v) { wave[i] = v; })) return false;
    }
    return true;
}

std::uint64_t readWaveSize(const tinyxml2::XMLElement* columnClass) {
    // 256 applies when the attribute is missing or not an integer, and a negative value becomes 0.
    std::int64_t size = 256;
    const auto text = attributeText(columnClass, "wave-size");
    if (!text || !scanInt64(*text, size)) return 256;
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

CsvBlockWriter::CsvBlockWriter(tinyxml2::XMLElement* csv, std::size_t expectedBytes) : csv_(csv) {
    // The reserve is capped at kFlushEstimate plus an eighth, since the buffer is flushed once the
    // estimate reaches kFlushEstimate.
    buffer_.reserve(std::min<std::size_t>(expectedBytes, kFlushEstimate + kFlushEstimate / 8));
}

void CsvBlockWriter::appendValue(double value) {
    char digits[kMaxG17Length];
    buffer_.append(digits, writeG17(digits, value));
    // The estimate grows by a fixed kBytesPerValue rather than the real digit count.
    estimate_ += kBytesPerValue;
}

void CsvBlockWriter::appendLine(const double* values, std::size_t count) {
    // Room for the whole line first, then digits straight into the buffer.
    const std::size_t start = buffer_.size();
    // Worst case: each value takes kMaxG17Length plus a separator, and one more byte holds the
    // line feed; the resize below trims to what was written.
    buffer_.resize(start + count * (kMaxG17Length + 1) + 1);
    char* out = buffer_.data() + start;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) *out++ = ';';
        out += writeG17(out, values[i]);
    }
    *out++ = '\n';
    buffer_.resize(static_cast<std::size_t>(out - buffer_.data()));
    estimate_ += kBytesPerValue * count;
}

void CsvBlockWriter::appendHeaderLine(std::string_view line) {
    // An empty header line becomes a single space, because the readers would skip a bare line
    // break and lose the line.
    buffer_.append(line.empty() ? std::string_view(" ") : line);
    buffer_.push_back('\n');
    estimate_ += line.size();
}

void CsvBlockWriter::appendWave(const double* values, std::size_t count) {
    if (count == 0) {
        // A lone ";" marks an empty wave that parseWaveRows reads back as empty, where a blank
        // line would be skipped at the ends; the estimate is not raised for it.
        buffer_.append(";\n");
        return;
    }
    appendLine(values, count);
}

void CsvBlockWriter::flushIfDue() {
    if (estimate_ >= kFlushEstimate) flush();
}

void CsvBlockWriter::finish() {
    // A writer that never received data adds no text node.
    if (!buffer_.empty()) flush();
}

void CsvBlockWriter::flush() {
    // Each flush adds its own CDATA node after the earlier ones; c_str ends the text at any NUL,
    // which csvHeaderField replaces.
    tinyxml2::XMLText* text = csv_->GetDocument()->NewText(buffer_.c_str());
    text->SetCData(true);
    csv_->InsertEndChild(text);
    buffer_.clear();
    estimate_ = 0;
}

}  // namespace quavel::QXml
