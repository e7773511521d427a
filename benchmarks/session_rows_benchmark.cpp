// LIVE_DATA_ROWS events from the pre-encoding frame source (benchmarks/frame_source.py) into a
// connected session with one registered C++ callback; prints the events per second from the
// first event to the last.
//
//   session_rows_benchmark [count=200000] [rows=1] [port]   (run from the repository root)
//
// Without a port it starts the frame source itself and takes seven runs, one connection each,
// and prints their median [min-max]; with one it connects once to a source already running with
// the same count (benchmarks/python_rows_benchmark.py runs it so, in turns with its clients).

#include "quavel_link_json/link_json_session.hpp"

#include "spread.hpp"
#include "support/sim_process.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The frame source as a child process: its first line names the port; closing stdin ends it.
class FrameSource {
public:
    FrameSource(long count, long rows) {
        int outFd = -1;
        pid_ = quavel::test::spawnInRepo({quavel::test::pythonExecutable(), "benchmarks/frame_source.py", "--count",
                                          fmt::format("{}", count), "--rows", fmt::format("{}", rows)},
                                         &stdinFd_, &outFd);
        if (pid_ < 0) throw std::runtime_error("cannot start the frame source");
        std::FILE* out = ::fdopen(outFd, "r");
        char line[256] = {};
        if (!std::fgets(line, sizeof line, out)) throw std::runtime_error("frame source did not report its port");
        std::fclose(out);
        port = fmt::format("{}", boost::json::parse(line).at("port").as_int64());
    }
    ~FrameSource() {
        ::close(stdinFd_);
        quavel::test::waitChild(pid_, std::chrono::seconds(15));
    }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    std::string port;

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
};

struct Run {
    long events = 0;
    long rows = 0;
    double seconds = 0;
    double eventsPerSecond = 0;
};

std::optional<Run> runOnce(const std::string& port, long count) {
    using namespace std::chrono;
    quavel::LinkJsonSession session("127.0.0.1", port, 0, "", "");
    std::atomic<long> received{0};
    std::atomic<long> rows{0};
    std::atomic<Clock::rep> first{0};
    std::atomic<Clock::rep> last{0};
    auto handler = quavel::QuavelLinkEventHandler::makeLiveDataRowsEventHandler(
        [&](const std::vector<std::vector<double>>& data) {
            const auto now = Clock::now().time_since_epoch().count();
            if (received.load(std::memory_order_relaxed) == 0) first.store(now, std::memory_order_relaxed);
            last.store(now, std::memory_order_relaxed);
            rows.fetch_add(static_cast<long>(data.size()), std::memory_order_relaxed);
            received.fetch_add(1, std::memory_order_release);
        });
    session.setEventHandler(handler);
    if (auto e = session.connect()) {
        fmt::print(stderr, "connect failed: {}\n", quavel::ErrorFormatters::defaultFormatter().format(e));
        return std::nullopt;
    }
    const auto deadline = steady_clock::now() + minutes(5);
    while (received.load(std::memory_order_acquire) < count && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    const long got = received.load();
    const double elapsed = duration<double>(Clock::duration(last.load() - first.load())).count();
    session.disconnect();
    const double rate = got > 1 && elapsed > 0 ? static_cast<double>(got - 1) / elapsed : 0.0;
    if (got != count) {
        fmt::print(stderr, "{} of {} events\n", got, count);
        return std::nullopt;
    }
    return Run{got, rows.load(), elapsed, rate};
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    const long rowsPerEvent = argc > 2 ? std::atol(argv[2]) : 1;
    if (argc > 3) {
        const auto run = runOnce(argv[3], count);
        if (!run) return 2;
        // One line a script can read, then the same for people.
        fmt::print("{{\"events\": {}, \"rows\": {}, \"events_per_s\": {:.1f}}}\n", run->events, run->rows,
                   run->eventsPerSecond);
        fmt::print(stderr, "{} events ({} rows) in {:.3f} s: {:.0f} events/s\n", run->events, run->rows, run->seconds,
                   run->eventsPerSecond);
        return 0;
    }
    constexpr int runs = 7;
    FrameSource source(count, rowsPerEvent);
    std::vector<double> rates;
    for (int i = 0; i < runs; ++i) {
        const auto run = runOnce(source.port, count);
        if (!run) return 2;
        rates.push_back(run->eventsPerSecond);
    }
    const auto figure = quavel::bench::spread(rates);
    fmt::print("{{\"events\": {}, \"runs\": {}, \"events_per_s\": {:.1f}, \"min\": {:.1f}, \"max\": {:.1f}}}\n", count,
               runs, figure.median, figure.min, figure.max);
    fmt::print(stderr, "{} events of {} row(s), {} runs: {} events/s (median [min-max])\n", count, rowsPerEvent, runs,
               quavel::bench::text(figure, 0));
    return 0;
}
