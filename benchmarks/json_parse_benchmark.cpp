// Parses LIVE_DATA_ROWS frames with the link's parser for incoming text and, for comparison, with
// Boost's own parser under the same options (whose numbers are not always correctly rounded);
// prints the processor time per frame of both and their ratio, and of the link's parser with the
// values in memory reused from frame to frame, as the session parses them. The three take turns
// in 15 rounds; each figure is the median of the rounds with their min-max, the ratio taken
// within a round.
//
//   json_parse_benchmark [frames]     (build with CMAKE_BUILD_TYPE=Release)

#include "quavel_link_json/link_json_text.hpp"

#include "spread.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;

// Rows of measurement-like values (time, potential, current, ...) in shortest round-trip form, or
// with six significant digits when short.
std::string rowsFrame(std::mt19937_64& random, int rows, int columns, bool shortNumbers) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::string text = R"({"type":"EVENT","event":{"type":"LIVE_DATA_ROWS","data":[)";
    char number[32];
    for (int r = 0; r < rows; ++r) {
        text += r == 0 ? "[" : ",[";
        for (int c = 0; c < columns; ++c) {
            const double value = unit(random) * std::pow(10.0, (c * 7) % 13 - 9);
            if (c > 0) text += ',';
            const auto written = shortNumbers
                                     ? std::to_chars(number, number + sizeof number, value, std::chars_format::general, 6)
                                     : std::to_chars(number, number + sizeof number, value);
            text.append(number, written.ptr);
        }
        text += ']';
    }
    text += "]}}";
    return text;
}

json::value parseIntoReusedMemory(std::string_view text, boost::system::error_code& ec) {
    thread_local quavel::IncomingJsonScratch scratch;
    return quavel::parseIncomingJson(text, ec, scratch.next());
}

json::value parseWithBoost(std::string_view text, boost::system::error_code& ec) {
    json::parse_options options;
    options.max_depth = 32;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.allow_invalid_utf8 = false;
    return json::parse(text, ec, {}, options);
}

using Parser = json::value (*)(std::string_view, boost::system::error_code&);

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Nanoseconds of this thread's processor time per frame: the parse alone, or with the rows made
// from it as the live-rows handler makes them.
double timePerFrame(const std::vector<std::string>& frames, long count, Parser parse, bool toRows) {
    std::size_t sink = 0;
    const double started = threadSeconds();
    for (long i = 0; i < count; ++i) {
        boost::system::error_code ec;
        const json::value v = parse(frames[static_cast<std::size_t>(i) % frames.size()], ec);
        if (ec) std::abort();
        if (toRows) {
            sink += json::value_to<std::vector<std::vector<double>>>(v.at("event").at("data")).size();
        } else {
            sink += v.as_object().size();
        }
    }
    if (sink == 0) std::abort();
    return (threadSeconds() - started) * 1e9 / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 20000;
    std::mt19937_64 random(7);
    const struct {
        const char* name;
        int rows;
        int columns;
        bool shortNumbers;
    } shapes[] = {{"4 rows x 6 columns", 4, 6, false},
                  {"1 row x 6 columns", 1, 6, false},
                  {"100 rows x 10 columns", 100, 10, false},
                  {"4 x 6, 6 digits", 4, 6, true}};
    fmt::print("ns of processor time per frame, median [min-max] of 15 rounds taken in turns\n");
    fmt::print("{:<30} {:>21} {:>21} {:>19} {:>21} {:>19}\n", "frames", "Boost parser", "link parser", "link / Boost",
               "link, reused memory", "reused / Boost");
    for (const auto& shape : shapes) {
        std::vector<std::string> frames;
        for (int i = 0; i < 64; ++i) frames.push_back(rowsFrame(random, shape.rows, shape.columns, shape.shortNumbers));
        const long frameCount = std::max(1L, count * 24 / (shape.rows * shape.columns));
        for (const bool toRows : {false, true}) {
            // Interleaved rounds, so that all three see the same load of the machine.
            std::vector<double> boost, link, reused;
            for (int round = 0; round < 15; ++round) {
                boost.push_back(timePerFrame(frames, frameCount, parseWithBoost, toRows));
                link.push_back(timePerFrame(frames, frameCount, quavel::parseIncomingJson, toRows));
                reused.push_back(timePerFrame(frames, frameCount, parseIntoReusedMemory, toRows));
            }
            using quavel::bench::text;
            fmt::print("{:<30} {:>21} {:>21} {:>19} {:>21} {:>19}\n",
                       fmt::format("{}{}", shape.name, toRows ? ", to rows" : ""), text(boost, 0), text(link, 0),
                       text(quavel::bench::ratios(link, boost), 3), text(reused, 0),
                       text(quavel::bench::ratios(reused, boost), 3));
        }
    }
    return 0;
}
