// Downloads one large JOB_RESULT resource from the simulated workstation through the session's
// whole download and, for comparison, through a plain WebSocket client that asks for the same
// resource and reads the same binary frame. Prints MB/s of both.
//
//   resource_download_benchmark [megabytes=64] [rounds=3]   (run from the repository root)

#include "quavel_link_json/link_json_session.hpp"

#include "support/sim_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The same exchange without the library: one request, its reply, the binary frame.
double rawDownload(int port, const std::string& resourceId, std::size_t expected) {
    namespace beast = boost::beast;
    namespace ws = beast::websocket;
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    ws::stream<boost::asio::ip::tcp::socket> socket(io);
    boost::asio::connect(socket.next_layer(), resolver.resolve("127.0.0.1", fmt::format("{}", port)));
    socket.set_option(ws::stream_base::decorator(
        [](ws::request_type& request) { request.set("Q-Supported-Protocol-Version", "12"); }));
    socket.read_message_max(0);
    socket.handshake("127.0.0.1", "/default");

    boost::uuids::random_generator ids;
    const boost::json::object request{
        {"do", "/JOB_RESULT/download"}, {"resource_id", resourceId}, {"request_id", boost::uuids::to_string(ids())}};
    const auto started = Clock::now();
    socket.text(true);
    socket.write(boost::asio::buffer(boost::json::serialize(request)));
    std::size_t got = 0;
    for (;;) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        if (socket.got_binary()) {
            got = buffer.size();
            break;
        }
    }
    const double elapsed = seconds(Clock::now() - started);
    socket.close(ws::close_code::normal);
    if (got != expected) fmt::print(stderr, "raw client: {} bytes instead of {}\n", got, expected);
    return elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 64;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::size_t size = megabytes * 1024 * 1024;
    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);

    quavel::test::SimProcess sim;
    boost::json::object header{{"job_info", boost::json::object{{"job_id", "bench-job"}}},
                               {"job_data_header", boost::json::object{}}};
    const boost::json::value added = sim.command(
        {{"resource_add",
          {{"type", "JOB_RESULT"}, {"sub_type", "DATASET_DC"}, {"created_by", "JOB"}, {"job_id", "bench-job"},
           {"name", "result"}, {"size", size}, {"header", header}}}});
    const std::string resourceId(added.at("resource_id").as_string());

    quavel::LinkJsonSession session("127.0.0.1", sim.wsPortText(), 0, "", "");
    if (auto e = session.connect()) {
        fmt::print(stderr, "connect failed: {}\n", quavel::ErrorFormatters::defaultFormatter().format(e));
        return 1;
    }
    quavel::Resource resource(quavel::ResourceTypeEnum::JOB_RESULT, resourceId);
    if (auto e = session.getUpdatedResourceInfo(resource)) {
        fmt::print(stderr, "info failed: {}\n", quavel::ErrorFormatters::defaultFormatter().format(e));
        return 1;
    }

    std::vector<double> library;
    std::vector<double> raw;
    for (int round = 0; round < rounds; ++round) {
        std::string content;
        const auto started = Clock::now();
        const quavel::ErrorObject e = session.retrieveFullResource(resource, content);
        library.push_back(seconds(Clock::now() - started));
        if (e || content.size() != size) {
            fmt::print(stderr, "download failed: {} ({} bytes)\n",
                       quavel::ErrorFormatters::defaultFormatter().format(e), content.size());
            return 2;
        }
        for (std::size_t i = 0; i < size; i += 4093) {
            if (static_cast<unsigned char>(content[i]) != (i & 0xFF)) {
                fmt::print(stderr, "content differs at byte {}\n", i);
                return 2;
            }
        }
        raw.push_back(rawDownload(sim.wsPort, resourceId, size));
    }
    session.disconnect();

    fmt::print("resource: {:.0f} MB, {} rounds (median)\n", mb, rounds);
    fmt::print("session retrieveFullResource: {:8.1f} MB/s  ({:.3f} s)\n", mb / median(library), median(library));
    fmt::print("raw WebSocket client:         {:8.1f} MB/s  ({:.3f} s)\n", mb / median(raw), median(raw));
    return 0;
}
