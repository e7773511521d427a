// Streams pre-built LIVE_DATA_ROWS events from the simulated workstation to a connected
// session with one registered C++ callback; prints the client's and the simulator's rates.
//
//   session_rows_benchmark [count]     (run from the repository root: it starts python3 -m sim)

#include "quavel_link_json/link_json_session.hpp"

#include "support/sim_process.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    using namespace std::chrono;
    namespace json = boost::json;
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;

    quavel::test::SimProcess sim;
    quavel::LinkJsonSession session("127.0.0.1", sim.wsPortText(), 0, "", "");
    std::atomic<long> received{0};
    std::atomic<long> rows{0};
    auto handler = quavel::QuavelLinkEventHandler::makeLiveDataRowsEventHandler(
        [&](const std::vector<std::vector<double>>& data) {
            rows.fetch_add(static_cast<long>(data.size()), std::memory_order_relaxed);
            received.fetch_add(1, std::memory_order_release);
        });
    session.setEventHandler(handler);
    if (auto e = session.connect()) {
        fmt::print(stderr, "connect failed: {}\n", quavel::ErrorFormatters::defaultFormatter().format(e));
        return 1;
    }

    // A typical DC row event: a few rows of six columns.
    json::array data;
    for (int r = 0; r < 4; ++r) {
        json::array row;
        for (int c = 0; c < 6; ++c) row.emplace_back(0.123456789 * (r + 1) * (c + 1));
        data.emplace_back(std::move(row));
    }
    const json::object event{{"type", "EVENT"}, {"event", {{"type", "LIVE_DATA_ROWS"}, {"data", data}}}};

    const auto started = steady_clock::now();
    const json::value answer = sim.command({{"stream", {{"message", event}, {"count", count}}}});
    const double simSeconds = answer.at("seconds").to_number<double>();
    const auto deadline = steady_clock::now() + minutes(5);
    while (received.load(std::memory_order_acquire) < count && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    const double clientSeconds = duration<double>(steady_clock::now() - started).count();
    const long got = received.load();

    fmt::print("events: {} sent, {} received ({} rows)\n", answer.at("sent").as_int64(), got, rows.load());
    fmt::print("client: {:.0f} events/s ({:.3f} s until the last event was handled)\n", got / clientSeconds,
               clientSeconds);
    fmt::print("simulator: {:.0f} events/s ({:.3f} s to send)\n", count / simSeconds, simSeconds);
    session.disconnect();
    return got == count ? 0 : 2;
}
