#include "quavel_link_json/link_json_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>

#include <cctype>
#include <limits>

namespace quavel {

namespace {

// The JSON library of this Boost version reads neither NaN nor the infinity literals. An
// overflowing exponent already reads as infinity; NaN travels as a string that no device text
// contains and is turned back into a number after parsing.
constexpr std::string_view nanSentinel = "\"\\u0000\\u0001quavel-NaN\\u0001\"";
constexpr std::string_view nanSentinelText = std::string_view("\0\1quavel-NaN\1", 13);

bool literalAt(std::string_view text, std::size_t pos, std::string_view literal) {
    if (text.compare(pos, literal.size(), literal) != 0) return false;
    const std::size_t end = pos + literal.size();
    return end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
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

void restoreNan(boost::json::value& value) {
    if (auto* s = value.if_string()) {
        if (std::string_view(s->data(), s->size()) == nanSentinelText) {
            value = std::numeric_limits<double>::quiet_NaN();
        }
    } else if (auto* a = value.if_array()) {
        for (auto& element : *a) restoreNan(element);
    } else if (auto* o = value.if_object()) {
        for (auto& member : *o) restoreNan(member.value());
    }
}

}  // namespace

boost::json::value parseIncomingJson(std::string_view text, boost::system::error_code& ec) {
    boost::json::parse_options options;
    options.max_depth = 32;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.allow_invalid_utf8 = false;
    ec.clear();
    if (text.find("NaN") == std::string_view::npos && text.find("Infinity") == std::string_view::npos) {
        return boost::json::parse(text, ec, {}, options);
    }
    std::string rewritten;
    const bool sawNan = rewriteLiterals(text, rewritten);
    boost::json::value value = boost::json::parse(rewritten, ec, {}, options);
    if (ec) return nullptr;
    if (sawNan) restoreNan(value);
    return value;
}

std::string serializeOutgoingJson(const boost::json::value& value) {
    // This Boost version already writes non-finite doubles as NaN, Infinity and -Infinity.
    return boost::json::serialize(value);
}

}  // namespace quavel
