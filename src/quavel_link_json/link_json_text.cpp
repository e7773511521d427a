#include "quavel_link_json/link_json_text.hpp"

#include "measurement_files/utf8_text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quavel {

namespace {

// The JSON library of this Boost version reads neither NaN nor the infinity literals. Before it
// reads a message that holds them, each literal that stands alone where a value may stand becomes
// a number text it reads exactly: Infinity and -Infinity an exponent beyond any double (read as
// the infinities), NaN a number text found nowhere else in the message, which the handler turns
// into NaN. A literal that stands elsewhere is left as it is and refused: joined to another token
// (1NaN, -NaN, NaNx, "a"NaN), after '{' or in place of a key (a number is no key either, so
// {NaN: 1} stays invalid). Strings and comments are copied unchanged.

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool mayPrecedeValue(char c) noexcept {
    return c == '[' || c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/';
}

bool mayFollowValue(char c) noexcept {
    return c == ']' || c == '}' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/';
}

// Whether `literal` stands alone at pos: what is around it may border a value.
bool literalAt(std::string_view text, std::size_t pos, std::string_view literal) noexcept {
    if (text.compare(pos, literal.size(), literal) != 0) return false;
    const std::size_t end = pos + literal.size();
    return (pos == 0 || mayPrecedeValue(text[pos - 1])) && (end == text.size() || mayFollowValue(text[end]));
}

// Whether NaN or Infinity may occur: most messages have neither, and one pass of memchr per
// literal's first letter finds that out.
bool mayHoldLiterals(std::string_view text) {
    for (std::size_t p = text.find('N'); p != std::string_view::npos; p = text.find('N', p + 1)) {
        if (text.size() - p >= 3 && text[p + 1] == 'a' && text[p + 2] == 'N') return true;
    }
    for (std::size_t p = text.find('I'); p != std::string_view::npos; p = text.find('I', p + 1)) {
        if (text.substr(p, 8) == "Infinity") return true;
    }
    return false;
}

// A number text (zero) that the text holds nowhere as a whole number: "0e" and the smallest
// exponent that no "0e" in the text has as its whole run of digits. The text has no more such
// runs than occurrences of "0e", so the search is bounded by their count.
std::string absentNumberText(std::string_view text) {
    std::vector<bool> taken;
    for (std::size_t p = text.find("0e"); p != std::string_view::npos; p = text.find("0e", p + 1)) {
        taken.push_back(false);
    }
    for (std::size_t p = text.find("0e"); p != std::string_view::npos; p = text.find("0e", p + 1)) {
        const char* first = text.data() + p + 2;
        const char* last = first;
        while (last != text.data() + text.size() && isDigit(*last)) ++last;
        // A leading zero makes another text than the one written below.
        if (first == last || (*first == '0' && last - first > 1)) continue;
        std::size_t exponent = 0;
        const auto [end, error] = std::from_chars(first, last, exponent);
        if (error == std::errc() && end == last && exponent < taken.size()) taken[exponent] = true;
    }
    const std::size_t exponent = static_cast<std::size_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
    char text0e[32] = "0e";
    const auto end = std::to_chars(text0e + 2, text0e + sizeof text0e, exponent).ptr;
    return std::string(text0e, end);
}

// Writes `in` with the literals rewritten to `out`; what NaN became goes to nanText (empty when
// no NaN was rewritten).
void rewriteLiterals(std::string_view in, std::string& out, std::string& nanText) {
    out.reserve(in.size() + 32);
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const char c = in[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < n && in[i] != '"') i += (in[i] == '\\') ? 2 : 1;
            i = i < n ? i + 1 : n;
            out.append(in.substr(start, i - start));
        } else if (c == '/' && i + 1 < n && in[i + 1] == '/') {
            const std::size_t end = in.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? n : end;
            out.append(in.substr(i, stop - i));
            i = stop;
        } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
            const std::size_t end = in.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? n : end + 2;
            out.append(in.substr(i, stop - i));
            i = stop;
        } else if (c == 'N' && literalAt(in, i, "NaN")) {
            if (nanText.empty()) nanText = absentNumberText(in);
            out.append(nanText);
            i += 3;
        } else if (c == 'I' && literalAt(in, i, "Infinity")) {
            out.append("1e99999");
            i += 8;
        } else if (c == '-' && literalAt(in, i, "-Infinity")) {
            out.append("-1e99999");
            i += 9;
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

// Builds the value as Boost's own parser does, except for numbers with a fraction or exponent:
// Boost's conversion of those is not always correctly rounded (it can be one unit in the last
// place off), so their text is converted again with std::from_chars. (Checking the text first for
// the cases that Boost gets exactly costs about as much as the conversion.) The number text that
// NaN was rewritten to reads as NaN.
class PreciseHandler {
public:
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    PreciseHandler(unsigned char* buffer, std::size_t size) : stack({}, buffer, size) {}

    void useStorage(boost::json::storage_ptr storage) { stack.reset(std::move(storage)); }

    boost::json::value release() { return stack.release(); }

    // Forgets a message left unfinished (an error, an exception) before the next one.
    void clear() noexcept {
        stack.reset(boost::json::storage_ptr());
        numberText.clear();
        nanText = {};
    }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) { return true; }
    bool on_object_end(std::size_t n, boost::json::error_code&) {
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(boost::json::error_code&) { return true; }
    bool on_array_end(std::size_t n, boost::json::error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        numberText.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
        numberText.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
        numberText.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double approximate, boost::json::string_view s, boost::json::error_code&) {
        std::string_view text(s.data(), s.size());
        if (!numberText.empty()) {
            numberText.append(text);
            text = numberText;
        }
        if (!nanText.empty() && text == nanText) {
            stack.push_double(std::numeric_limits<double>::quiet_NaN());
        } else {
            stack.push_double(correctlyRounded(approximate, text));
        }
        numberText.clear();
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::json::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    std::string_view nanText;  // what NaN was rewritten to; empty when nothing was

private:
    // The parser has checked the syntax already. Out of range means beyond the largest double or
    // below the smallest: infinity or zero, which Boost's approximation tells apart.
    static double correctlyRounded(double approximate, std::string_view text) noexcept {
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
        if (error == std::errc::result_out_of_range) {
            return std::copysign(std::fabs(approximate) >= 1.0 ? std::numeric_limits<double>::infinity() : 0.0,
                                 approximate);
        }
        return approximate;
    }

    boost::json::value_stack stack;
    std::string numberText;  // a number split across buffers; one whole text never splits one
};

boost::json::value parseWith(boost::json::basic_parser<PreciseHandler>& parser, std::string_view text,
                             std::string_view nanText, boost::system::error_code& ec,
                             boost::json::storage_ptr storage) {
    parser.handler().nanText = nanText;
    parser.handler().useStorage(std::move(storage));
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec || !parser.done()) {
        if (!ec) ec = boost::json::error::incomplete;
        return nullptr;
    }
    return parser.handler().release();
}

boost::json::parse_options incomingOptions() {
    boost::json::parse_options options;
    options.max_depth = 32;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.allow_invalid_utf8 = false;
    return options;
}

// A parser with its stacks, kept by each thread for its next message (setting one up costs about
// as much as parsing a small message); reset before every use.
struct KeptParser {
    KeptParser() : parser(incomingOptions(), valueStack, sizeof valueStack) {}
    unsigned char valueStack[BOOST_JSON_STACK_BUFFER_SIZE];
    boost::json::basic_parser<PreciseHandler> parser;
    bool inUse = false;
};

boost::json::value parsePrecise(std::string_view text, std::string_view nanText, boost::system::error_code& ec,
                                boost::json::storage_ptr storage) {
    thread_local KeptParser kept;
    if (kept.inUse) {
        unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
        boost::json::basic_parser<PreciseHandler> parser(incomingOptions(), buffer, sizeof buffer);
        return parseWith(parser, text, nanText, ec, std::move(storage));
    }
    kept.inUse = true;
    struct Done {
        KeptParser& kept;
        ~Done() {
            kept.parser.reset();
            kept.parser.handler().clear();
            kept.inUse = false;
        }
    } done{kept};
    return parseWith(kept.parser, text, nanText, ec, std::move(storage));
}

// Live rows events, nearly everything a workstation sends during a measurement, in their compact
// form: {"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":[[x,...],...]}} with every number
// written with a fraction or an exponent or as NaN, Infinity or -Infinity. They are built straight
// into the values the parser would make (the same members in the same order, the same doubles); a
// message with anything else (white space, comments, integers, other members) is left to the
// parser.
constexpr std::string_view compactRowsHead = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":[)";
constexpr std::string_view compactRowsTail = "]}}";

// Whether [p, end), which std::from_chars read whole, is a JSON number with a fraction or an
// exponent. from_chars also takes "1.", ".5", "01", "inf", "nan" and whole numbers; what follows
// the integer digits it has checked as JSON would.
bool isFractionalJsonNumber(const char* p, const char* end) noexcept {
    const char* digits = *p == '-' ? p + 1 : p;
    if (digits == end || !isDigit(*digits)) return false;
    const char* q = digits + 1;
    if (*digits != '0') {
        while (q != end && isDigit(*q)) ++q;
    }
    if (q == end) return false;
    if (*q == '.') return q + 1 != end && isDigit(q[1]);
    return *q == 'e' || *q == 'E';
}

// The value of a non-standard literal as the parser reads it; from_chars also reads "nan", "-nan",
// "inf" and "NaN(...)", which are none.
std::optional<double> literalValue(std::string_view text) noexcept {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

std::optional<boost::json::value> parseCompactRows(std::string_view text, const boost::json::storage_ptr& storage) {
    if (text.size() < compactRowsHead.size() + compactRowsTail.size() || !text.starts_with(compactRowsHead) ||
        !text.ends_with(compactRowsTail)) {
        return std::nullopt;
    }
    const char* p = text.data() + compactRowsHead.size();
    const char* const end = text.data() + text.size() - compactRowsTail.size();
    // Room for as many rows as the last message of this thread had (capped): consecutive events
    // mostly have the same shape. A row's numbers are gathered first, so that its array is made
    // at its size at once.
    thread_local std::size_t lastRows = 1;
    thread_local std::vector<double> numbers;
    constexpr std::size_t hintCap = 1024;
    constexpr std::size_t keptNumbers = 4096;
    struct GiveBack {
        ~GiveBack() {
            numbers.clear();
            if (numbers.capacity() > keptNumbers) numbers.shrink_to_fit();
        }
    } giveBack;
    boost::json::array data(storage);
    data.reserve(lastRows);
    while (p != end) {
        if (*p != '[') return std::nullopt;
        ++p;
        numbers.clear();
        if (p != end && *p == ']') {
            ++p;
        } else {
            for (;;) {
                double value = 0.0;
                const auto [stop, error] = std::from_chars(p, end, value);
                if (error != std::errc() || stop == p) return std::nullopt;
                if (!isFractionalJsonNumber(p, stop)) {
                    const auto literal = literalValue(std::string_view(p, static_cast<std::size_t>(stop - p)));
                    if (!literal) return std::nullopt;
                    value = *literal;
                }
                numbers.push_back(value);
                p = stop;
                if (p == end) return std::nullopt;
                if (*p == ']') {
                    ++p;
                    break;
                }
                if (*p != ',') return std::nullopt;
                ++p;
            }
        }
        data.emplace_back(boost::json::array(numbers.begin(), numbers.end(), storage));
        if (p == end) break;
        if (*p != ',') return std::nullopt;
        ++p;
        if (p == end) return std::nullopt;  // a trailing comma: the parser's to judge
    }
    lastRows = std::clamp<std::size_t>(data.size(), 1, hintCap);
    boost::json::value message(boost::json::object(2, storage));
    auto& members = message.get_object();
    members.emplace("type", "EVENT");
    auto& event = members.emplace("event", boost::json::object(2, storage)).first->value().get_object();
    event.emplace("type", "LIVE_DATA_ROWS");
    event.emplace("data", std::move(data));
    return message;
}

}  // namespace

boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec) {
    return parseIncomingJson(text, ec, {});
}

boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec,
                                     boost::json::storage_ptr storage) {
    ec.clear();
    if (auto rows = parseCompactRows(text, storage)) return std::move(*rows);
    if (!mayHoldLiterals(text)) return parsePrecise(text, {}, ec, std::move(storage));
    std::string rewritten;
    std::string nanText;
    rewriteLiterals(text, rewritten, nanText);
    return parsePrecise(rewritten, nanText, ec, std::move(storage));
}

boost::json::value parseStandardJson(std::string_view text, boost::system::error_code& ec) {
    ec.clear();
    unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
    boost::json::basic_parser<PreciseHandler> parser(boost::json::parse_options(), buffer, sizeof buffer);
    return parseWith(parser, text, {}, ec, {});
}

IncomingJsonScratch::IncomingJsonScratch() : block_(std::make_unique<unsigned char[]>(blockSize)) {}

boost::json::storage_ptr IncomingJsonScratch::next() {
    // Made anew rather than released: after a large message the resource would otherwise ask the
    // heap for ever larger overflow blocks.
    resource_.reset();
    resource_.emplace(block_.get(), blockSize);
    return boost::json::storage_ptr(&*resource_);
}

std::string serializeOutgoingJson(const boost::json::value& value) {
    // This Boost version already writes non-finite doubles as NaN, Infinity and -Infinity.
    return boost::json::serialize(value);
}

namespace {

// A JSON string token (without its quotes) as the text it stands for, invalid bytes kept.
std::string unescapedJsonString(std::string_view token) {
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    std::string quoted;
    quoted.reserve(token.size() + 2);
    quoted.append(1, '"').append(token).append(1, '"');
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(quoted, ec, {}, options);
    if (ec || !parsed.is_string()) return std::string(token);
    return std::string(parsed.get_string());
}

// At most kShownTextBytes of `text` around its first invalid sequence, cut between characters,
// with "..." where the text goes on; invalid sequences as U+FFFD.
std::string shownText(std::string_view text) {
    constexpr std::size_t kShown = InvalidUtf8Text::kShownTextBytes;
    if (text.size() <= kShown) return QXml::repairedUtf8(text);
    const auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    const std::size_t bad = QXml::firstInvalidUtf8(text);
    std::size_t from = bad > kShown / 2 ? bad - kShown / 2 : 0;
    std::size_t to = std::min(text.size(), from + kShown);
    for (int i = 0; i < 3 && from > 0 && from < bad && continues(from); ++i) ++from;
    for (int i = 0; i < 3 && to < text.size() && to > bad + 1 && continues(to); ++i) --to;
    std::string shown = from > 0 ? "..." : "";
    shown += QXml::repairedUtf8(text.substr(from, to - from));
    if (to < text.size()) shown += "...";
    return shown;
}

}  // namespace

std::optional<InvalidUtf8Text> findInvalidUtf8Text(std::string_view json) {
    if (QXml::isValidUtf8(json)) return std::nullopt;
    // The serialiser's own output: no white space, strings closed, escapes with a backslash.
    struct Level {
        bool object = false;
        std::string key;
        std::size_t index = 0;
    };
    std::vector<Level> levels;
    // Keys joined by '.', indices as "[i]"; a key that is itself invalid ends the path.
    const auto path = [&](const std::string* invalidKey) {
        std::string where;
        bool first = true;
        const auto addKey = [&](std::string_view key) {
            if (!first) where += '.';
            where += key;
            first = false;
        };
        for (const Level& level : levels) {
            if (!level.object) {
                where += fmt::format("[{}]", level.index);
                first = false;
            } else if (&level != &levels.back() || invalidKey == nullptr) {
                addKey(level.key);
            }
        }
        if (invalidKey != nullptr) addKey(*invalidKey);
        return QXml::repairedUtf8(where);
    };
    for (std::size_t i = 0; i < json.size(); ++i) {
        switch (json[i]) {
            case '{': levels.push_back(Level{true, {}, 0}); break;
            case '[': levels.push_back(Level{false, {}, 0}); break;
            case '}':
            case ']':
                if (!levels.empty()) levels.pop_back();
                break;
            case ',':
                if (!levels.empty() && !levels.back().object) ++levels.back().index;
                break;
            case '"': {
                std::size_t end = i + 1;
                while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
                end = std::min(end, json.size());
                const std::string_view token = json.substr(i + 1, end - i - 1);
                const bool isKey = !levels.empty() && levels.back().object && end + 1 < json.size() &&
                                   json[end + 1] == ':';
                if (!QXml::isValidUtf8(token)) {
                    const std::string text = unescapedJsonString(token);
                    return InvalidUtf8Text{path(isKey ? &text : nullptr), shownText(text)};
                }
                if (isKey) levels.back().key = unescapedJsonString(token);
                i = end;
                break;
            }
            default: break;
        }
    }
    return InvalidUtf8Text{"", shownText(json)};
}

}  // namespace quavel
