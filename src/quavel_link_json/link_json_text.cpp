#include "quavel_link_json/link_json_text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace quavel {

namespace {

// The JSON library of this Boost version reads neither NaN nor the infinity literals. An
// overflowing exponent already reads as infinity; NaN travels as a string that no device text
// contains and is turned back into a number where it completes.
constexpr std::string_view nanSentinel = "\"\\u0000\\u0001quavel-NaN\\u0001\"";
constexpr std::string_view nanSentinelText = std::string_view("\0\1quavel-NaN\1", 13);

bool literalAt(std::string_view text, std::size_t pos, std::string_view literal) {
    if (text.compare(pos, literal.size(), literal) != 0) return false;
    const std::size_t end = pos + literal.size();
    return end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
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

// Rewrites the non-standard literals where a value may stand (never as an object key, so that
// {NaN: 1} stays invalid), outside strings and comments; returns whether NaN occurred.
bool rewriteLiterals(std::string_view in, std::string& out) {
    bool sawNan = false;
    out.reserve(in.size() + 32);
    std::string containers;  // '{' or '[' for each open container
    bool keyPosition = false;
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const char c = in[i];
        if (c == '{' || c == '[') {
            containers.push_back(c);
            keyPosition = c == '{';
        } else if (c == '}' || c == ']') {
            if (!containers.empty()) containers.pop_back();
            keyPosition = false;
        } else if (c == ',') {
            keyPosition = !containers.empty() && containers.back() == '{';
        } else if (c == ':') {
            keyPosition = false;
        }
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
        } else if (keyPosition) {
            out.push_back(c);
            ++i;
        } else if (c == 'N' && literalAt(in, i, "NaN")) {
            out.append(nanSentinel);
            sawNan = true;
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
    return sawNan;
}

// Builds the value as Boost's own parser does, except for numbers with a fraction or exponent:
// Boost's conversion of those is not always correctly rounded (it can be one unit in the last
// place off), so their text is converted again with std::from_chars. (Checking the text first for
// the cases that Boost gets exactly costs about as much as the conversion.) The NaN stand-in is
// turned back into a number as its string completes.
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
        sawNan = false;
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
    bool on_string(boost::json::string_view s, std::size_t total, boost::json::error_code&) {
        // total counts the parts pushed before, so a string that came in parts never matches.
        if (sawNan && total == s.size() && std::string_view(s.data(), s.size()) == nanSentinelText) {
            stack.push_double(std::numeric_limits<double>::quiet_NaN());
        } else {
            stack.push_string(s);
        }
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
        if (numberText.empty()) {
            stack.push_double(correctlyRounded(approximate, std::string_view(s.data(), s.size())));
        } else {
            numberText.append(s.data(), s.size());
            stack.push_double(correctlyRounded(approximate, numberText));
            numberText.clear();
        }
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

    bool sawNan = false;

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

boost::json::value parseWith(boost::json::basic_parser<PreciseHandler>& parser, std::string_view text, bool sawNan,
                             boost::system::error_code& ec, boost::json::storage_ptr storage) {
    parser.handler().sawNan = sawNan;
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

boost::json::value parsePrecise(std::string_view text, bool sawNan, boost::system::error_code& ec,
                                boost::json::storage_ptr storage) {
    thread_local KeptParser kept;
    if (kept.inUse) {
        unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
        boost::json::basic_parser<PreciseHandler> parser(incomingOptions(), buffer, sizeof buffer);
        return parseWith(parser, text, sawNan, ec, std::move(storage));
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
    return parseWith(kept.parser, text, sawNan, ec, std::move(storage));
}

// Live rows events, nearly everything a workstation sends during a measurement, in their compact
// form: {"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":[[x,...],...]}} with every number
// written with a fraction or an exponent. They are built straight into the values the parser
// would make (the same members in the same order, the same doubles); a message with anything
// else (white space, comments, integers, literals, other members) is left to the parser.
constexpr std::string_view compactRowsHead = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":[)";
constexpr std::string_view compactRowsTail = "]}}";

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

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
                if (error != std::errc() || stop == p || !isFractionalJsonNumber(p, stop)) return std::nullopt;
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
    if (!mayHoldLiterals(text)) return parsePrecise(text, false, ec, std::move(storage));
    std::string rewritten;
    const bool sawNan = rewriteLiterals(text, rewritten);
    return parsePrecise(rewritten, sawNan, ec, std::move(storage));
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

}  // namespace quavel
