/*
 * Integration tests that run a LinkJsonSession against a separately started simulator process. The
 * simulator records every request it receives into a JSON-lines file. The fixture starts the
 * simulator, connects in SetUp and disconnects in TearDown. Tests seed or create resources and
 * steer the simulator with commands that inject faults, canned replies, delays, pushed binary
 * frames or a dropped link. Each test then checks the returned error objects together with the
 * recorded requests. Covered are chunked uploads and ranged reads bounded by the chunk limit,
 * single-frame downloads, handle refreshes, file transfers, and refusals on the I/O thread, for
 * unnamed types, for non-UTF-8 text and with no connection.
 */
#include "quavel_link_json/link_json_session.hpp"

#include "quavel_json_common/json_common/base64.hpp"
#include "quavel_json_common/json_common/logging/error_factory.hpp"

#include "support/sim_process.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace quavel {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// The chunk limit sets the size of each append and each ranged get, so many expected request
// counts below derive from it.
constexpr std::uint64_t kChunk = Resource::DATA_CHUNK_SIZE_LIMIT;

// Gives the raw error number; these tests treat 0 as success.
std::uint64_t code(const ErrorObject& e) {
    return static_cast<std::uint64_t>(e.number);
}

// Byte i is i % 256, as the simulator fills resources seeded with a size.
std::vector<std::uint8_t> pattern(std::size_t size, std::size_t from = 0) {
    // from shifts the pattern. Example: pattern(3, 254) is {254, 255, 0}, which matches bytes 254
    // to 256 of a seeded resource.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i + from) & 0xFF);
    return bytes;
}

std::string asText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

using test::eventually;

// A connected session to a fresh simulator that records every request it receives.
class LinkJsonSessionResources : public ::testing::Test {
protected:
    LinkJsonSessionResources()
        : sim({"--record", dir.file("record.jsonl")}), session("127.0.0.1", sim.wsPortText(), 0, "", "") {
        // Tests of time-outs set their own.
        session.setRequestTimeout(test::kPatientTimeoutMs);
        session.setConnectTimeout(test::kPatientTimeoutMs);
    }
    void SetUp() override { ASSERT_EQ(code(session.connect()), 0u); }
    void TearDown() override { session.disconnect(); }

    // A resource stored on the simulator, as a handle that knows only type and identifier.
    Resource seed(ResourceTypeEnum type, std::size_t size, json::object extra = {}) {
        // extra may carry further fields such as header and job_id. type, name and size overwrite
        // any given there.
        extra["type"] = enumName(type);
        extra["name"] = "seeded";
        extra["size"] = size;
        // The simulator command answers with a JSON object from which only resource_id is taken.
        const json::value answer = sim.command({{"resource_add", extra}});
        return Resource(type, std::string(answer.at("resource_id").as_string()));
    }
    // Keys name an operation such as get or download. A null value clears that fault, and later
    // tests rely on that clearing.
    void faults(const json::object& map) { ASSERT_TRUE(sim.command({{"resource_faults", map}}).as_object().contains("ok")); }
    // Canned replies are keyed by request path and replace the simulator's own answer to that
    // path.
    void replies(const json::object& map) { ASSERT_TRUE(sim.command({{"replies", map}}).as_object().contains("ok")); }
    // Requests the simulator received whose "do" is path, in order.
    std::vector<json::object> requests(const std::string& path, std::size_t atLeast = 0) {
        return test::recordedRequests(dir.file("record.jsonl"), path, atLeast);
    }

    // Fields are initialised in declaration order. The temp dir must exist before the simulator
    // gets its record path, and the simulator must run before the session reads its port, so this
    // order must stay.
    test::TempDir dir;
    test::SimProcess sim;
    LinkJsonSession session;
};

TEST_F(LinkJsonSessionResources, RoundTripWithMultiChunkUploadAndDownload) {
    Resource resource = session.createResource(ResourceTypeEnum::WAVE, "round trip");
    ASSERT_TRUE(resource.isValid());
    EXPECT_EQ(resource.getName(), "round trip");
    EXPECT_EQ(resource.getType(), ResourceTypeEnum::WAVE);
    EXPECT_EQ(resource.getSize(), 0u);

    // 2 * kChunk + 5 bytes starting at 7 must split into two full chunks and a 5-byte tail.
    const std::vector<std::uint8_t> content = pattern(2 * kChunk + 5, 7);
    ASSERT_EQ(code(session.appendToResource(resource, content)), 0u);
    const auto appends = requests("/WAVE/append", 3);
    ASSERT_EQ(appends.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& r : appends) {
        EXPECT_EQ(json::value_to<std::string>(r.at("resource_id")), resource.getId());
        // Decoding each append's base64 data recovers the chunk size the session sent.
        sizes.push_back(base64Decode(r.at("data").as_string())->size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kChunk, kChunk, 5}));

    // The whole download refreshes a handle of size 0 first and receives one binary frame.
    std::string whole;
    ASSERT_EQ(code(session.retrieveFullResource(resource, whole)), 0u);
    EXPECT_EQ(resource.getSize(), content.size());
    EXPECT_EQ(whole, asText(content));
    EXPECT_EQ(requests("/WAVE/info").size(), 1u);
    EXPECT_EQ(requests("/WAVE/download").size(), 1u);

    std::vector<std::uint8_t> chunked;
    // A limit of 0 reads to the end. This takes three gets, and the last is limited to the 5 bytes
    // left.
    ASSERT_EQ(code(session.retrieveResource(resource, chunked, 0, 0)), 0u);
    EXPECT_EQ(chunked, content);
    const auto gets = requests("/WAVE/get", 3);
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].at("offset").to_number<std::uint64_t>(), 0u);
    EXPECT_EQ(gets[1].at("offset").to_number<std::uint64_t>(), kChunk);
    EXPECT_EQ(gets[2].at("offset").to_number<std::uint64_t>(), 2 * kChunk);
    EXPECT_EQ(gets[2].at("limit").to_number<std::uint64_t>(), 5u);

    const auto listed = session.getAvailableResources(ResourceTypeEnum::WAVE);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0].getId(), resource.getId());
    EXPECT_EQ(listed.value()[0].getSize(), content.size());
    // A type with no resources lists as success with an empty vector, not as an error.
    const auto others = session.getAvailableResources(ResourceTypeEnum::JOB_RESULT);
    ASSERT_TRUE(others);
    EXPECT_TRUE(others.value().empty());
    const auto listRequest = requests("/WAVE/list").at(0);
    EXPECT_EQ(listRequest.size(), 2u);  // "do" and "request_id" only

    ASSERT_EQ(code(session.deleteResource(resource)), 0u);
    // The device's own error objects come back unchanged.
    const ErrorObject gone = session.getUpdatedResourceInfo(resource);
    EXPECT_EQ(gone, ErrorObject(ErrorCodeEnum::ID_NOT_FOUND, "could not find {0} with {1} '{2}'", "resource",
                                "resource_id", resource.getId()));
    EXPECT_EQ(code(session.deleteResource(resource)), 0x4010u);
    // After the delete, the listing is again empty.
    EXPECT_TRUE(session.getAvailableResources(ResourceTypeEnum::WAVE).value().empty());
}

TEST_F(LinkJsonSessionResources, AppendSendsNothingForNoBytesAndSplitsAtTheChunkLimit) {
    const Resource resource = session.createResource(ResourceTypeEnum::QUAVEL_BINARY, "a");
    ASSERT_TRUE(resource.isValid());
    // An empty append sends no request, which is why only two appends are recorded below.
    EXPECT_EQ(code(session.appendToResource(resource, std::vector<std::uint8_t>{})), 0u);
    ASSERT_EQ(code(session.appendToResource(resource, pattern(kChunk + 1))), 0u);
    const auto appends = requests("/QUAVEL_BINARY/append", 2);
    ASSERT_EQ(appends.size(), 2u);
    // kChunk / 3 * 4 is the base64 length of a full chunk, assuming kChunk is a multiple of 3. The
    // one-byte tail encodes to four characters ending in "==".
    EXPECT_EQ(appends[0].at("data").as_string().size(), kChunk / 3 * 4);
    EXPECT_EQ(appends[1].at("data").as_string().size(), 4u);
    EXPECT_TRUE(std::string_view(appends[1].at("data").as_string()).ends_with("=="));
}

// One ranged read: limit and offset go to retrieveResource, and the expected bytes are
// pattern(expectedCount, expectedFrom).
struct Range {
    std::uint64_t limit;
    std::uint64_t offset;
    std::size_t expectedFrom;
    std::size_t expectedCount;
};

TEST_F(LinkJsonSessionResources, ReadsRanges) {
    const std::size_t size = kChunk + 1000;
    const Resource resource = seed(ResourceTypeEnum::DEBUG_INFO, size);
    const Range cases[] = {
        {0, 0, 0, size},                 // limit 0: to the end, in two chunks
        {100, 50, 50, 100},              //
        {0, kChunk - 10, kChunk - 10, 1010},  // crossing the chunk limit
        {5000, size - 10, size - 10, 10},     // a limit beyond the end is lowered
        {0, size, 0, 0},                 // offset at the end: nothing, success
    };
    for (const auto& c : cases) {
        // Reads append, so two marker bytes show that existing content is kept.
        std::vector<std::uint8_t> bytes{0xEE, 0xEF};  // kept in front
        ASSERT_EQ(code(session.retrieveResource(resource, bytes, c.limit, c.offset)), 0u) << c.limit << " " << c.offset;
        std::vector<std::uint8_t> expected{0xEE, 0xEF};
        const auto part = pattern(c.expectedCount, c.expectedFrom);
        expected.insert(expected.end(), part.begin(), part.end());
        EXPECT_EQ(bytes, expected) << c.limit << " " << c.offset;
    }

    // An offset one past the end is an error and leaves bytes untouched, while an offset equal to
    // the size succeeds with nothing.
    std::vector<std::uint8_t> bytes{1};
    EXPECT_EQ(session.retrieveResource(resource, bytes, 0, size + 1),
              ErrorObject(ErrorCodeEnum::UNEXPECTED_EXCEPTION, "an unexpected exception occured: {0}",
                          "offset beyond resource size"));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{1});
}

TEST_F(LinkJsonSessionResources, ChunksThatBringNoBytesOrInvalidBase64AreErrors) {
    const Resource resource = seed(ResourceTypeEnum::WAVE, 100);
    // The fault makes the simulator answer a get with a chunk that has no bytes.
    faults({{"get", "empty"}});
    std::vector<std::uint8_t> bytes;
    // Once this asked for the same offset without end.
    EXPECT_EQ(session.retrieveResource(resource, bytes, 0, 0),
              ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                          "resource chunk without data"));
    // A single recorded get shows that the empty chunk ended the read instead of being asked for
    // again.
    EXPECT_EQ(requests("/WAVE/get").size(), 1u);
    EXPECT_TRUE(bytes.empty());

    // Once the bytes before the bad character passed for the whole chunk.
    faults({{"get", "invalid_base64"}});
    EXPECT_EQ(session.retrieveResource(resource, bytes, 0, 0),
              ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                          "invalid base64 data"));
    EXPECT_TRUE(bytes.empty());

    // After the fault is cleared, canned replies test the reply fields. A SUCCESS without
    // resource_total_size is malformed JSON, and a negative total size throws out of the call
    // instead of returning an error.
    faults({{"get", nullptr}});
    replies({{"/WAVE/get", {{"status", "SUCCESS"}, {"data", "AAAA"}}}});
    EXPECT_EQ(session.retrieveResource(resource, bytes, 0, 0),
              ErrorObject(ErrorCodeEnum::JSON_MALFORMED, "json malformed: {0}", "incomplete json object received"));
    replies({{"/WAVE/get", {{"status", "SUCCESS"}, {"data", "AAAA"}, {"resource_total_size", -1}}}});
    EXPECT_THROW(session.retrieveResource(resource, bytes, 0, 0), boost::system::system_error);
}

// A canned get reply carries dataSize pattern bytes and claims totalSize. limit and offset are
// what the session asks for.
struct OversizedChunk {
    std::uint64_t limit;
    std::uint64_t offset;
    std::size_t dataSize;
    std::uint64_t totalSize;
};

TEST_F(LinkJsonSessionResources, ChunksLargerThanAskedOrLeftAreErrorsAndReachNoCaller) {
    const Resource resource = seed(ResourceTypeEnum::WAVE, 10);
    const OversizedChunk cases[] = {
        {100, 0, 1 << 20, 2 << 20},  // 1 MB for a request of 100 bytes
        {100, 0, 101, 1000},         // one byte more than asked
        {0, 0, 50, 10},              // more than the whole resource
        {0, 5, 6, 10},               // more than is left after the offset
        {0, 0, kChunk + 1, 1 << 21},  // more than the chunk limit asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limit << " " << c.offset << " " << c.dataSize << " " << c.totalSize);
        replies({{"/WAVE/get",
                  {{"status", "SUCCESS"},
                   {"data", base64Encode(pattern(c.dataSize))},
                   {"resource_total_size", c.totalSize}}}});
        std::vector<std::uint8_t> bytes{0xEE};
        // Once the whole chunk was appended and reported as success.
        EXPECT_EQ(session.retrieveResource(resource, bytes, c.limit, c.offset),
                  ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                              "resource chunk larger than requested"));
        // A rejected chunk never reaches the buffer, which keeps only its marker byte.
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{0xEE});
    }

    // The file never gets more than the resource holds.
    replies({{"/WAVE/get",
              {{"status", "SUCCESS"}, {"data", base64Encode(pattern(1 << 20))}, {"resource_total_size", 10}}}});
    const std::string target = dir.file("oversized.bin");
    EXPECT_EQ(session.downloadResourceToFile(resource, target).number, ErrorCodeEnum::RESOURCE_CONTENT_INVALID);
    EXPECT_LE(std::filesystem::file_size(target), 10u);

    // A chunk of exactly what is left is still whole content.
    replies({{"/WAVE/get",
              {{"status", "SUCCESS"}, {"data", base64Encode(pattern(5, 5))}, {"resource_total_size", 10}}}});
    std::vector<std::uint8_t> bytes;
    // Offset 5 of a 10-byte resource leaves exactly 5 bytes, the size of the canned chunk.
    ASSERT_EQ(code(session.retrieveResource(resource, bytes, 0, 5)), 0u);
    EXPECT_EQ(bytes, pattern(5, 5));
}

TEST_F(LinkJsonSessionResources, WholeDownloadFramesAndTheirFaults) {
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, 3000);
    // The refresh gives the handle its size of 3000, which the whole download checks the frame
    // against.
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    const std::string expected = asText(pattern(3000));

    // A binary frame ahead of the reply still completes the download.
    faults({{"download", "frame_first"}});
    // Starting from "old" shows that a download replaces content rather than appending to it.
    std::string content = "old";
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_EQ(content, expected);

    faults({{"download", "short"}});
    EXPECT_EQ(session.retrieveFullResource(resource, content),
              ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                          "downloaded resource size invalid"));
    // The 2999 bytes of the short frame stay in content although the call fails.
    EXPECT_EQ(content.size(), 2999u);

    faults({{"download", "missing"}});
    // Withheld frames end by this 300 ms time-out.
    session.setDownloadTimeout(300);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session.retrieveFullResource(resource, content), ErrorFactory::makeError<ErrorCodeEnum::OPERATION_TIMED_OUT>());
    // The short download time-out set above, not the default of two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    // A refused download removes its sink: a later frame is dropped and the next download works.
    faults({{"download", "refuse"}});
    EXPECT_EQ(code(session.retrieveFullResource(resource, content)), 0x20003u);
    // An unsolicited binary frame arrives while no download is pending.
    sim.command({{"push_hex", "00ff"}});
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);  // the frame was read before this reply
    faults({{"download", nullptr}});
    session.setDownloadTimeout(LinkJsonSession::DEFAULT_DOWNLOAD_TIMEOUT_MS);
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_EQ(content, expected);

    // A limit below the resource's 3000 bytes is refused, with the values as doubles. A limit
    // equal to the size is accepted.
    EXPECT_EQ(session.retrieveFullResource(resource, content, 2999),
              ErrorObject(ErrorCodeEnum::PARAMETER_VALUE_TOO_HIGH,
                          "parameter '{0}' is too high: '{1}' {2} '{3}' must be false", "limit", 3000.0, ">", 2999.0));
    EXPECT_EQ(code(session.retrieveFullResource(resource, content, 3000)), 0u);
}

TEST_F(LinkJsonSessionResources, FramesOfTimedOutDownloadsNeverCompleteALaterOne) {
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, 300);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    const std::string expected = asText(pattern(300));
    const std::string lateFrame(600, 'a');  // 300 bytes of 0xAA: the right size, the wrong bytes
    // Each call leaves a download whose frame never came. The simulator withholds it until the 200
    // ms time-out fires, then the fault and the default time-out are restored.
    const auto timeOut = [&] {
        faults({{"download", "missing"}});
        session.setDownloadTimeout(200);
        std::string content;
        EXPECT_EQ(session.retrieveFullResource(resource, content),
                  ErrorFactory::makeError<ErrorCodeEnum::OPERATION_TIMED_OUT>());
        faults({{"download", nullptr}});
        session.setDownloadTimeout(LinkJsonSession::DEFAULT_DOWNLOAD_TIMEOUT_MS);
    };

    // The late frame arrives while the next download waits for its own (answered late enough
    // for the push to come first even on a loaded machine).
    timeOut();
    // The download reply is held for 2 seconds, so the late frame is pushed while this download is
    // still waiting.
    sim.command({{"delays_ms", {{"/JOB_RESULT/download", 2000}}}});
    std::string content;
    auto pending = std::async(std::launch::async, [&] { return session.retrieveFullResource(resource, content); });
    // Waiting for the second recorded download ensures the pending request is on its way before
    // the push.
    ASSERT_EQ(requests("/JOB_RESULT/download", 2).size(), 2u);
    sim.command({{"push_hex", lateFrame}});
    ASSERT_EQ(pending.wait_for(test::kPatience), std::future_status::ready);
    // Success with the right bytes shows that the late frame of 0xAA bytes was not taken as this
    // download's content.
    EXPECT_EQ(code(pending.get()), 0u);
    EXPECT_EQ(content, expected);
    sim.command({{"delays_ms", {{"/JOB_RESULT/download", 0}}}});

    // The late frame arrives while nothing is pending: it is used up, the next download works.
    timeOut();
    sim.command({{"push_hex", lateFrame}});
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);  // the frame was read before this reply
    content.clear();
    // Clearing first makes the check below rest on this download alone.
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_EQ(content, expected);

    // A second download in a row shows that no leftover frame or sink remains.
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_EQ(content, expected);
}

TEST_F(LinkJsonSessionResources, AWholeDownloadMayOutgrowItsHandle) {
    Resource resource = session.createResource(ResourceTypeEnum::WAVE, "growing");
    ASSERT_TRUE(resource.isValid());
    ASSERT_EQ(code(session.appendToResource(resource, pattern(100))), 0u);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    ASSERT_EQ(resource.getSize(), 100u);
    // The resource grows after the handle was taken: the download brings all of it.
    ASSERT_EQ(code(session.appendToResource(resource, pattern(50, 100))), 0u);
    std::string content;
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    // All 150 bytes arrive, so a handle size smaller than the frame does not cap the download.
    EXPECT_EQ(content, asText(pattern(150)));
}

// A download of several megabytes arrives whole, in order, whether the handle's size is the
// resource's or a stale one larger than the frame (then it is an error, with the bytes kept).
TEST_F(LinkJsonSessionResources, ALargeDownloadArrivesWhole) {
    // More than 65535 bytes forces the 8-byte frame length. The extra 3 keeps the size off any
    // power of two.
    constexpr std::size_t kSize = 6u * 1024u * 1024u + 3u;
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, kSize);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    const std::string expected = asText(pattern(kSize));
    std::string content;
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_TRUE(content == expected);

    // The copied info, with its size raised by one, makes a handle that expects more bytes than
    // the frame brings.
    ResourceInfo stale = resource.getInfo();
    stale.size = kSize + 1;
    Resource larger(stale);
    EXPECT_EQ(session.retrieveFullResource(larger, content),
              ErrorObject(ErrorCodeEnum::RESOURCE_CONTENT_INVALID, "resource content invalid: {0}",
                          "downloaded resource size invalid"));
    EXPECT_TRUE(content == expected);
}

TEST_F(LinkJsonSessionResources, AnEmptyResourceNeedsNoDownload) {
    Resource resource = session.createResource(ResourceTypeEnum::WAVE, "empty");
    std::string content = "stale";
    // The info refresh finds size 0, so no download is sent and content is cleared.
    ASSERT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(requests("/WAVE/info").size(), 1u);
    EXPECT_TRUE(requests("/WAVE/download").empty());
}

TEST_F(LinkJsonSessionResources, ASecondDownloadWhilePendingIsRefusedAndTheFirstStillEnds) {
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, 100);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    // With the download frame withheld, the first call stays pending until it is cancelled.
    faults({{"download", "missing"}});
    std::string first;
    auto pending = std::async(std::launch::async, [&] { return session.retrieveFullResource(resource, first); });
    ASSERT_EQ(requests("/JOB_RESULT/download", 1).size(), 1u);
    // Still waiting after 200 ms confirms that the first download is pending when the second
    // starts.
    ASSERT_EQ(pending.wait_for(200ms), std::future_status::timeout);

    std::string second;
    const ErrorObject refused = session.retrieveFullResource(resource, second);
    // This is the refusal error for a download started while another is pending.
    EXPECT_EQ(code(refused), 0x800000u);
    // The second sent nothing: a request of it would have been read before this one.
    ASSERT_TRUE(LinkJsonSession::wasSuccessful(session.sendRequest({{"do", "/status"}})));
    EXPECT_EQ(requests("/JOB_RESULT/download").size(), 1u);

    // Cancelling by the client ends the pending download with STOPPED_MANUALLY instead of a
    // time-out.
    session.cancelPendingOperations(LinkJsonSession::CancellationReason::CANCELLED_BY_CLIENT);
    ASSERT_EQ(pending.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(pending.get(), ErrorFactory::makeError<ErrorCodeEnum::STOPPED_MANUALLY>());
}

TEST_F(LinkJsonSessionResources, ConnectionLossEndsAPendingDownload) {
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, 100);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    faults({{"download", "missing"}});
    std::string content;
    auto pending = std::async(std::launch::async, [&] { return session.retrieveFullResource(resource, content); });
    ASSERT_EQ(requests("/JOB_RESULT/download", 1).size(), 1u);
    // Replies come in request order: once this one is in, the download's reply is too and only
    // its frame is still awaited.
    ASSERT_TRUE(LinkJsonSession::wasSuccessful(session.sendRequest({{"do", "/status"}})));
    // Dropping the link while only the frame is awaited ends the wait with CONNECTION_WAS_CLOSED.
    sim.drop();
    ASSERT_EQ(pending.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_EQ(pending.get(), ErrorFactory::makeError<ErrorCodeEnum::CONNECTION_WAS_CLOSED>());
}

TEST_F(LinkJsonSessionResources, HugeTimeoutsAreClampedInsteadOfWrapping) {
    Resource resource = seed(ResourceTypeEnum::JOB_RESULT, 100);
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    // Three times this wraps to 2 ms in 64 bits; the download time-out wraps negative in 32 bits.
    session.setRequestTimeout(0x5555555555555556ull);
    session.setDownloadTimeout(std::numeric_limits<std::uint64_t>::max());
    // A reply delayed by 200 ms would outlast a time-out wrapped down to 2 ms, so success shows
    // that both time-outs were clamped.
    sim.command({{"delays_ms", {{"/JOB_RESULT/download", 200}}}});
    std::string content;
    EXPECT_EQ(code(session.retrieveFullResource(resource, content)), 0u);
    EXPECT_EQ(content.size(), 100u);
}

TEST_F(LinkJsonSessionResources, RefreshReplacesTheHandleOnlyForTheSameResource) {
    // The extra fields are stored with the resource and come back on refresh as the header and job
    // id.
    Resource resource = seed(ResourceTypeEnum::CALIB_MESH, 42, {{"header", {{"k", 1}}}, {"job_id", "job-7"}});
    ASSERT_EQ(code(session.getUpdatedResourceInfo(resource)), 0u);
    EXPECT_EQ(resource.getSize(), 42u);
    EXPECT_EQ(resource.getName(), "seeded");
    EXPECT_EQ(resource.getJobId(), "job-7");
    ASSERT_TRUE(resource.getHeader());
    EXPECT_EQ(*resource.getHeader(), (json::value{{"k", 1}}));

    const Resource before = resource;
    // An info reply for a different resource_id is rejected, and the handle keeps its size and
    // header.
    replies({{"/CALIB_MESH/info", {{"status", "SUCCESS"}, {"resource", {{"resource_id", "other"}, {"size", 1}}}}}});
    EXPECT_EQ(session.getUpdatedResourceInfo(resource),
              ErrorObject(ErrorCodeEnum::JSON_MALFORMED, "json malformed: {0}", "resource"));
    EXPECT_EQ(resource.getInfo().size, before.getInfo().size);
    EXPECT_EQ(resource.getHeader(), before.getHeader());

    // A SUCCESS with no resource object is reported as PROPERTY_OBJECT_MISSING.
    replies({{"/CALIB_MESH/info", {{"status", "SUCCESS"}}}});
    EXPECT_EQ(session.getUpdatedResourceInfo(resource),
              ErrorObject(ErrorCodeEnum::PROPERTY_OBJECT_MISSING, "property '{0}' missing or not an object", "resource"));

    // A FAILED reply without an error object gives the fallback error.
    replies({{"/CALIB_MESH/info", {{"status", "FAILED"}}}});
    EXPECT_EQ(session.getUpdatedResourceInfo(resource), fallbackErrorObject());

    // A resources field that is not an array lists as an empty success.
    replies({{"/CALIB_MESH/list", {{"status", "SUCCESS"}, {"resources", "nope"}}}});
    const auto listed = session.getAvailableResources(ResourceTypeEnum::CALIB_MESH);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed.value().empty());
    // A negative size in a listed entry throws out of the call.
    replies({{"/CALIB_MESH/list", {{"status", "SUCCESS"}, {"resources", json::array{{{"size", -3}}}}}}});
    EXPECT_THROW(session.getAvailableResources(ResourceTypeEnum::CALIB_MESH), boost::system::system_error);

    // A create reply without a resource yields an invalid handle instead of an error object.
    replies({{"/CALIB_MESH/create", {{"status", "SUCCESS"}}}});
    EXPECT_FALSE(session.createResource(ResourceTypeEnum::CALIB_MESH, "x").isValid());
}

TEST_F(LinkJsonSessionResources, UploadsAndDownloadsFiles) {
    // More than one upload block, so that the file goes up in two steps.
    const auto content = pattern(LinkJsonSession::UPLOAD_BLOCK_SIZE + 10, 3);
    const std::string source = dir.file("wave file.bin");
    test::writeFile(source, asText(content));
    const Resource uploaded = session.createResourceFromFile(ResourceTypeEnum::WAVE, source, "");
    ASSERT_TRUE(uploaded.isValid());
    EXPECT_EQ(uploaded.getName(), "wave file.bin");
    // The number of appends is ceil(UPLOAD_BLOCK_SIZE / kChunk) chunks for the first block plus
    // one for the 10-byte rest.
    EXPECT_EQ(requests("/WAVE/append").size(), (LinkJsonSession::UPLOAD_BLOCK_SIZE + kChunk - 1) / kChunk + 1);

    // The directories a and b do not exist yet, and the download still succeeds into them.
    const std::string target = (dir.path() / "a" / "b" / "copy.bin").string();
    ASSERT_EQ(code(session.downloadResourceToFile(uploaded, target)), 0u);
    EXPECT_EQ(test::readFile(target), asText(content));

    // An empty file makes an empty resource without any append; the given name wins.
    const std::string emptyFile = dir.file("empty.bin");
    test::writeFile(emptyFile, "");
    const std::size_t appendsBefore = requests("/WAVE/append").size();
    const Resource empty = session.createResourceFromFile(ResourceTypeEnum::WAVE, emptyFile, "named");
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(empty.getName(), "named");
    EXPECT_EQ(requests("/WAVE/append").size(), appendsBefore);

    // The failure for a missing source file is reported only on stderr, so stderr is captured to
    // check that line.
    testing::internal::CaptureStderr();
    const Resource missing = session.createResourceFromFile(ResourceTypeEnum::WAVE, dir.file("nope.bin"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not open file: " + dir.file("nope.bin") + "\n");
    EXPECT_FALSE(missing.isValid());
    // Two creates are recorded, for the uploaded file and the empty file. The missing file sent
    // none.
    EXPECT_EQ(requests("/WAVE/create").size(), 2u);

    // A default Resource has an empty id, which fails with ID_NOT_FOUND.
    EXPECT_EQ(session.downloadResourceToFile(Resource{}, dir.file("x")),
              ErrorObject(ErrorCodeEnum::ID_NOT_FOUND, "could not find {0} with {1} '{2}'", "resource", "resource_id",
                          ""));
    // A directory cannot be opened as a file.
    const ErrorObject notOpened = session.downloadResourceToFile(uploaded, dir.path().string());
    EXPECT_EQ(code(notOpened), 0x80001u);
    // This error carries two message parameters.
    ASSERT_EQ(notOpened.message_parameters.size(), 2u);
    // The device's refusal leaves the file truncated.
    test::writeFile(dir.file("stale.bin"), "stale");
    EXPECT_EQ(code(session.downloadResourceToFile(Resource(ResourceTypeEnum::WAVE, "no-such-id"), dir.file("stale.bin"))),
              0x4010u);
    EXPECT_EQ(test::readFile(dir.file("stale.bin")), "");
}

TEST_F(LinkJsonSessionResources, OperationsAreRefusedOnTheIoThread) {
    Resource resource = seed(ResourceTypeEnum::WAVE, 10);
    std::promise<std::vector<ErrorObject>> seen;
    // Event callbacks run on the session's I/O thread, where every operation must give
    // callbackNotAllowedError.
    auto callback = std::make_shared<LinkJsonSession::EventCallback>([&](const json::object&) {
        std::string content;
        std::vector<std::uint8_t> bytes;
        Resource copy = resource;
        // Only one MESSAGE_FROM_SERVER event is pushed. A second would make set_value throw
        // std::future_error.
        seen.set_value({session.retrieveFullResource(copy, content), session.retrieveResource(copy, bytes, 0, 0),
                        session.deleteResource(copy), session.getUpdatedResourceInfo(copy),
                        session.getAvailableResources(ResourceTypeEnum::WAVE).error()});
    });
    ASSERT_EQ(code(session.addEventCallback(EventTypeEnum::MESSAGE_FROM_SERVER, callback)), 0u);
    sim.pushJson({{"type", "EVENT"}, {"event", {{"type", "MESSAGE_FROM_SERVER"}}}});
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    for (const auto& e : future.get()) EXPECT_EQ(e, LinkJsonSession::callbackNotAllowedError());
    // No download request was recorded, so the refused calls sent nothing.
    EXPECT_TRUE(requests("/WAVE/download").empty());
    // The callback captures locals by reference, so it is removed before they go out of scope.
    session.removeEventCallback(EventTypeEnum::MESSAGE_FROM_SERVER, callback);
}

TEST_F(LinkJsonSessionResources, TypesWithoutANameAreRefusedBeforeSending) {
    // 99 is used as a value with no name in the enum, so no request path can be built from it.
    const auto odd = static_cast<ResourceTypeEnum>(99);
    const ErrorObject invalid(ErrorCodeEnum::PARAMETER_FORMAT_INVALID, "parameter '{0}' has an invalid format", "type");
    EXPECT_FALSE(session.createResource(odd, "x").isValid());
    EXPECT_EQ(session.getAvailableResources(odd).error(), invalid);
    Resource resource(odd, "id");
    EXPECT_EQ(session.deleteResource(resource), invalid);
    EXPECT_EQ(session.getUpdatedResourceInfo(resource), invalid);
    std::string content;
    EXPECT_EQ(session.retrieveFullResource(resource, content), invalid);
    EXPECT_EQ(session.appendToResource(resource, pattern(3)), invalid);
}

TEST_F(LinkJsonSessionResources, TextsThatAreNotUtf8AreRefusedBeforeSendingAndTheLinkStays) {
    // The workstation closes the connection on a text frame that is not UTF-8.
    const ErrorObject invalid(ErrorCodeEnum::PARAMETER_FORMAT_INVALID,
                              "parameter '{0}' has an invalid format: \"{1}\" is not valid UTF-8, so the request was "
                              "not sent",
                              "resource_id", "id\xEF\xBF\xBD");
    // A lone 0xFF is not valid UTF-8. In the error message it appears as the replacement character
    // EF BF BD.
    Resource resource(ResourceTypeEnum::WAVE, "id\xFF");
    EXPECT_EQ(session.deleteResource(resource), invalid);
    EXPECT_EQ(session.getUpdatedResourceInfo(resource), invalid);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(session.retrieveResource(resource, bytes, 0, 0), invalid);
    EXPECT_EQ(session.appendToResource(resource, pattern(3)), invalid);
    // A download refused before it was sent leaves no frame expected: the next one works.
    Resource sized(ResourceInfo{.resource_id = "id\xFF", .type = ResourceTypeEnum::WAVE, .size = 5});
    std::string content;
    EXPECT_EQ(session.retrieveFullResource(sized, content), invalid);
    // 0xC3 starts a two-byte sequence that never ends.
    EXPECT_FALSE(session.createResource(ResourceTypeEnum::WAVE, "name\xC3").isValid());

    // The session is still connected, because no refused request reached the workstation.
    EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
    Resource seeded = seed(ResourceTypeEnum::WAVE, 5);
    ASSERT_EQ(code(session.retrieveFullResource(seeded, content)), 0u);
    EXPECT_EQ(content, asText(pattern(5)));
    for (const char* path : {"/WAVE/delete", "/WAVE/get", "/WAVE/append", "/WAVE/create"}) {
        EXPECT_TRUE(requests(path).empty()) << path;
    }
    // Only the seeded resource's refresh and download got through.
    for (const char* path : {"/WAVE/info", "/WAVE/download"}) {
        const auto sent = requests(path, 1);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].at("resource_id"), json::value(seeded.getId())) << path;
    }

    // The default name of a file's resource is its file name made UTF-8.
    const std::string source = (dir.path() / "wave\xB5.bin").string();
    test::writeFile(source, "abc");
    const Resource uploaded = session.createResourceFromFile(ResourceTypeEnum::WAVE, source, "");
    ASSERT_TRUE(uploaded.isValid());
    EXPECT_EQ(uploaded.getName(), "wave\xEF\xBF\xBD.bin");
    ASSERT_EQ(code(session.retrieveResource(uploaded, bytes, 0, 0)), 0u);
    EXPECT_EQ(asText(bytes), "abc");
    EXPECT_EQ(session.getConnectionStatus(), QuavelLinkConnectionStatusEnum::CONNECTED);
}

TEST(LinkJsonSessionResourcesOffline, EveryOperationFailsWithNoConnection) {
    // Nothing is assumed to listen on port 1. No connect is made, so every call below fails on the
    // missing connection.
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    Resource resource(ResourceTypeEnum::WAVE, "id");
    EXPECT_FALSE(session.createResource(ResourceTypeEnum::WAVE, "x").isValid());
    EXPECT_EQ(code(session.appendToResource(resource, pattern(3))), 4096u);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(code(session.retrieveResource(resource, bytes, 0, 0)), 4096u);
    std::string content;
    EXPECT_EQ(code(session.retrieveFullResource(resource, content)), 4096u);
    // A handle with a nonzero size reaches the download path instead of the refresh.
    resource = Resource(ResourceInfo{.resource_id = "id", .type = ResourceTypeEnum::WAVE, .size = 5});
    EXPECT_EQ(code(session.retrieveFullResource(resource, content)), 4096u);
    EXPECT_EQ(code(session.deleteResource(resource)), 4096u);
    EXPECT_EQ(code(session.getAvailableResources(ResourceTypeEnum::WAVE).error()), 4096u);
    // The failed download left no sink behind.
    EXPECT_FALSE(session.completeDownload(std::string(), std::nullopt));
}

}  // namespace
}  // namespace quavel
