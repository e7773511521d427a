#pragma once

// The text blocks ("csv" elements) that carry a dataset's numbers: a data table with three header
// lines (names, units, urns) and one line per row, or one line per wave. Values are written with
// 17 significant digits. The parsers work on views of the block's text and write into storage
// that the caller has sized; they report nothing but their result.

#include "datasets/dataset.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace quavel::QXml {

// Every ';' becomes ','.
std::string sanitizeCsvField(std::string_view text);
// A header field that cannot break its line or the CDATA section holding it: sanitised as above,
// line breaks and NUL become blanks and "]]>" loses its '>'. The reader ignores header texts.
std::string csvHeaderField(std::string_view text);

// Cut at every ';'; a line without ';' is one field, a trailing ';' gives an empty last field.
std::vector<std::string_view> splitCsvLine(std::string_view line);
// The whole field, blanks, tabs and carriage returns at both ends aside, as a decimal number
// (no '+'; inf, infinity and nan in any case).
bool parseCsvNumber(std::string_view field, double& value) noexcept;

// Fills rows 0..R-1 of the given columns, R being their common size; columns beyond the header's
// field count keep their values. Writes "column size mismatch" to stderr on a header mismatch.
bool parseCsvDataTable(std::string_view text, Tracks& columns);
// Format 3 and later: blank lines before the first and after the last wave are skipped; every
// line between (ended by a line feed, a carriage return before it tolerated) is one wave. Empty
// fields are skipped, so ";" and an empty line between waves are empty waves.
bool parseWaveRows(std::string_view text, TrackWave& waves);
// Formats 1 and 2: two header lines, then `waveCount` lines of exactly `waveSize` values.
// The caller bounds waveCount * waveSize by the text's size.
bool readLegacyWaveTable(TrackWave& waves, std::string_view text, std::uint64_t waveCount, std::uint64_t waveSize);
// The "wave-size" attribute of a path column class: 256 when missing or unreadable, 0 when negative.
std::uint64_t readWaveSize(const tinyxml2::XMLElement* columnClass);

// Builds a block's text and hands it to its "csv" element as CDATA sections, a new one whenever
// the estimate (20 bytes per value plus what the caller adds) reaches 1.5e9.
class CsvBlockWriter {
public:
    static constexpr std::uint64_t kFlushEstimate = 1'500'000'000;
    static constexpr std::uint64_t kBytesPerValue = 20;

    explicit CsvBlockWriter(tinyxml2::XMLElement* csv, std::size_t expectedBytes = 0);

    void appendText(std::string_view text) { buffer_.append(text); }
    void appendChar(char c) { buffer_.push_back(c); }
    void appendValue(double value);
    // The values joined by ';' and a line feed.
    void appendLine(const double* values, std::size_t count);
    // A header line and its line feed; an empty one is written as a blank, since the reader skips
    // empty lines before each header line.
    void appendHeaderLine(std::string_view line);
    // One wave row; an empty wave is written as ";", since blank lines at the ends of a wave
    // block are skipped.
    void appendWave(const double* values, std::size_t count);
    void addToEstimate(std::uint64_t bytes) { estimate_ += bytes; }
    // Hands the text over once the estimate has reached the bound.
    void flushIfDue();
    // Hands over what is left, if anything.
    void finish();

private:
    void flush();

    tinyxml2::XMLElement* csv_;
    std::string buffer_;
    std::uint64_t estimate_ = 0;
};

}  // namespace quavel::QXml
