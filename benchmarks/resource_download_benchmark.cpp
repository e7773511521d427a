// One large JOB_RESULT download from the pre-encoding download source
// (benchmarks/download_source.py), compared in one run with a plain Beast WebSocket client that
// reads the same frame and with a plain TCP read of the same number of bytes. Then the whole way
// of a job's result (getJobResultData: the result list, the download, the dataset) with its peak
// heap and resident memory as a multiple of the payload, and what is left once the dataset is
// gone. The contenders take turns in every round; each figure is the median of the rounds with
// their min-max, each ratio taken within a round.
//
//   resource_download_benchmark [megabytes=100] [rounds=11]   (run from the repository root)

#include "datasets/dataset.hpp"
#include "quavel_link_json/jobs/job_names.hpp"
#include "quavel_link_json/jobs/measurementjob.hpp"
#include "quavel_link_json/link_json_session.hpp"

#include "spread.hpp"
#include "support/sim_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>

// Every C++ allocation of this program is counted, so that the peak heap of a download is known
// exactly (the download source is another process).
namespace {
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = heapNow.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    heapNow.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// kB figure of one line of /proc/self/status ("VmRSS", "VmHWM").
std::size_t statusBytes(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const auto digits = line.find_first_of("0123456789");
        std::size_t kb = 0;
        if (digits != std::string::npos) std::from_chars(line.data() + digits, line.data() + line.size(), kb);
        return kb * 1024;
    }
    return 0;
}

// Starts a new peak for VmHWM; false where the kernel does not allow it.
bool resetResidentPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The download source as a child process: its first line names the port; closing stdin ends it.
class DownloadSource {
public:
    explicit DownloadSource(std::size_t megabytes) {
        int outFd = -1;
        pid_ = quavel::test::spawnInRepo({quavel::test::pythonExecutable(), "benchmarks/download_source.py", "--megabytes",
                                          fmt::format("{}", megabytes)},
                                         &stdinFd_, &outFd);
        if (pid_ < 0) throw std::runtime_error("cannot start the download source");
        std::FILE* out = ::fdopen(outFd, "r");
        char line[256] = {};
        if (!std::fgets(line, sizeof line, out)) throw std::runtime_error("download source did not report its port");
        std::fclose(out);
        const auto report = boost::json::parse(line);
        port = static_cast<unsigned short>(report.at("port").as_int64());
        bytes = static_cast<std::size_t>(report.at("bytes").as_int64());
    }
    ~DownloadSource() {
        ::close(stdinFd_);
        quavel::test::waitChild(pid_, std::chrono::seconds(15));
    }
    DownloadSource(const DownloadSource&) = delete;
    DownloadSource& operator=(const DownloadSource&) = delete;

    unsigned short port = 0;
    std::size_t bytes = 0;

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
};

bool patternHolds(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 4093) {
        if (static_cast<unsigned char>(data[i]) != (i & 0xFF)) return false;
    }
    return size == 0 || static_cast<unsigned char>(data[size - 1]) == ((size - 1) & 0xFF);
}

// The same exchange with a plain Beast client: the request, its reply, the binary frame into a
// flat buffer.
double rawWebSocketRead(unsigned short port, std::size_t expected) {
    asio::io_context io;
    ws::stream<tcp::socket> socket(io);
    socket.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.read_message_max(0);
    socket.handshake("127.0.0.1", "/default");
    const std::string request =
        R"({"do":"/JOB_RESULT/download","resource_id":"bench-result",)"
        R"("request_id":"9b2f7f38-3c5e-4d47-9a0b-6c1e2a4b5d60"})";
    const auto started = Clock::now();
    socket.text(true);
    socket.write(asio::buffer(request));
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        socket.read(buffer);
        if (socket.got_binary()) break;
    }
    const double elapsed = seconds(Clock::now() - started);
    if (buffer.size() != expected || !patternHolds(static_cast<const char*>(buffer.data().data()), buffer.size()))
        fmt::print(stderr, "raw WebSocket client: wrong frame ({} bytes)\n", buffer.size());
    socket.close(ws::close_code::normal);
    return elapsed;
}

// The same number of bytes over plain TCP, in pieces of the size the session reads, into memory
// allocated and touched before the clock starts: what a socket read costs at best.
double plainTcpRead(unsigned short port, std::size_t expected) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::unique_ptr<char[]> bytes(new char[expected]);
    std::memset(bytes.get(), 0, expected);
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const auto started = Clock::now();
    asio::write(socket, asio::buffer("RAW\n", 4));
    std::size_t got = 0;
    boost::system::error_code ec;
    while (got < expected && !ec) {
        got += socket.read_some(asio::buffer(bytes.get() + got, std::min(piece, expected - got)), ec);
    }
    const double elapsed = seconds(Clock::now() - started);
    if (got != expected || !patternHolds(bytes.get(), got)) fmt::print(stderr, "plain TCP: wrong bytes\n");
    return elapsed;
}

using ResultJob =
    quavel::MeasurementJobTemplate<quavel::AbstractMeasurementJob::Parameterless, &quavel::JobNames::REBOOT_JOB_NAME>;

// The bare download: request to content.
std::optional<double> downloadRound(quavel::LinkJsonSession& session, quavel::Resource& resource) {
    std::string content;
    const auto started = Clock::now();
    const quavel::ErrorObject e = session.retrieveFullResource(resource, content);
    const double elapsed = seconds(Clock::now() - started);
    if (e || content.size() != resource.getSize() || !patternHolds(content.data(), content.size())) {
        fmt::print(stderr, "download failed: {} ({} bytes)\n", quavel::ErrorFormatters::defaultFormatter().format(e),
                   content.size());
        return std::nullopt;
    }
    return elapsed;
}

struct ResultRound {
    double seconds = 0;             // the result list, the download and the dataset
    std::size_t heapPeak = 0;       // above the heap before
    std::size_t residentPeak = 0;   // above the resident size before
    std::size_t heapLeft = 0;       // once the dataset is gone
    std::size_t residentLeft = 0;   // likewise
};

// The whole way of a job's result, as the bindings take it.
std::optional<ResultRound> resultRound(quavel::LinkJsonSession& session, ResultJob& job, std::uint64_t expectedRows,
                                       bool residentPeaks) {
    ResultRound round;
    malloc_trim(0);
    const std::size_t heapBefore = heapNow.load();
    heapPeak.store(heapBefore);
    const std::size_t residentBefore = statusBytes("VmRSS");
    if (residentPeaks) resetResidentPeak();
    {
        const auto started = Clock::now();
        auto dataset = session.getJobResultData(job);
        round.seconds = seconds(Clock::now() - started);
        if (!dataset) {
            fmt::print(stderr, "result failed: {}\n",
                       quavel::ErrorFormatters::defaultFormatter().format(dataset.error()));
            return std::nullopt;
        }
        const std::uint64_t rows = dataset.value()->getRowCount();
        if (rows != expectedRows) {
            fmt::print(stderr, "result has {} rows instead of {}\n", rows, expectedRows);
            return std::nullopt;
        }
        round.heapPeak = heapPeak.load() - heapBefore;
        if (residentPeaks) {
            const std::size_t peak = statusBytes("VmHWM");
            round.residentPeak = peak > residentBefore ? peak - residentBefore : 0;
        }
    }
    const std::size_t heap = heapNow.load();
    round.heapLeft = heap > heapBefore ? heap - heapBefore : 0;
    const std::size_t resident = statusBytes("VmRSS");
    round.residentLeft = resident > residentBefore ? resident - residentBefore : 0;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::max(1L, std::atol(argv[1]))) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;

    DownloadSource source(megabytes);
    const std::size_t size = source.bytes;
    const double mb = static_cast<double>(size) / 1e6;

    quavel::LinkJsonSession session("127.0.0.1", fmt::format("{}", source.port), 0, "", "");
    if (auto e = session.connect()) {
        fmt::print(stderr, "connect failed: {}\n", quavel::ErrorFormatters::defaultFormatter().format(e));
        return 1;
    }
    quavel::ResourceInfo info;
    info.resource_id = "bench-result";
    info.type = quavel::ResourceTypeEnum::JOB_RESULT;
    info.sub_type = quavel::ResourceSubTypeEnum::DATASET_DC;
    info.size = size;
    quavel::Resource resource(info);
    ResultJob job;
    quavel::JobInfo finished;
    finished.job_id = "bench-job-0001";
    finished.status = quavel::JobStatusEnum::FINISHED;
    job.setLastJobInfo(finished);

    const bool residentPeaks = resetResidentPeak();
    std::vector<double> download, result, raw, tcpRead, heapPeaks, residentPeaks_, heapLeft, residentLeft;
    for (int round = 0; round < rounds; ++round) {
        // Each contender starts from memory given back, so that none reuses what another freed.
        malloc_trim(0);
        const auto bare = downloadRound(session, resource);
        const auto whole = resultRound(session, job, size / (4 * sizeof(double)), residentPeaks);
        if (!bare || !whole) return 2;
        download.push_back(*bare);
        result.push_back(whole->seconds);
        heapPeaks.push_back(static_cast<double>(whole->heapPeak) / static_cast<double>(size));
        residentPeaks_.push_back(static_cast<double>(whole->residentPeak) / static_cast<double>(size));
        heapLeft.push_back(static_cast<double>(whole->heapLeft));
        residentLeft.push_back(static_cast<double>(whole->residentLeft));
        malloc_trim(0);
        raw.push_back(rawWebSocketRead(source.port, size));
        malloc_trim(0);
        tcpRead.push_back(plainTcpRead(source.port, size));
    }
    session.disconnect();

    using quavel::bench::ratios;
    using quavel::bench::text;
    const auto rates = [&](const std::vector<double>& times) {
        std::vector<double> r;
        for (const double t : times) r.push_back(mb / t);
        return r;
    };
    const std::vector<double> tcpRates = rates(tcpRead);
    fmt::print("payload {:.1f} MB, {} rounds taken in turns; median [min-max] of the rounds\n", mb, rounds);
    fmt::print("{:<34} {:>26}  {:>19}\n", "", "MB/s", "x plain TCP");
    const auto line = [&](const char* what, const std::vector<double>& times) {
        fmt::print("{:<34} {:>26}  {:>19}\n", what, text(rates(times), 1), text(ratios(rates(times), tcpRates), 2));
    };
    line("plain TCP read", tcpRead);
    line("raw WebSocket read (Beast)", raw);
    line("session retrieveFullResource", download);
    line("session getJobResultData (DC)", result);
    fmt::print("{:<34} {:>26}x\n", "session download vs raw WebSocket", text(ratios(raw, download), 2));
    fmt::print("{:<34} {:>26}x payload\n", "peak heap, getJobResultData", text(heapPeaks, 2));
    if (residentPeaks) {
        fmt::print("{:<34} {:>26}x payload\n", "peak resident, getJobResultData", text(residentPeaks_, 2));
    }
    std::vector<double> residentLeftMb;
    for (const double b : residentLeft) residentLeftMb.push_back(b / 1e6);
    fmt::print("{:<34} heap {} bytes, resident {} MB\n", "left once the dataset is gone", text(heapLeft, 0),
               text(residentLeftMb, 1));
    return 0;
}
