/*
 * Tests the factories of QuavelLinkEventHandler, each of which wraps a typed callable into a
 * handler that accepts a raw JSON event object. fire parses event text and calls the handler's
 * callback directly. The tests check each factory's type number and stable callback, and which
 * malformed events are dropped without a call. They also cover how unknown enum names fall back,
 * which bad data throws out of the callback, and that the rows delivered for one event are
 * independent of every other event, even when handlers are nested.
 */
#include "quavel_link_json/events/quavel_link_event_handler.hpp"

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavel {
namespace {

namespace json = boost::json;
using H = QuavelLinkEventHandler;

// The text must parse to an object, because as_object throws otherwise. The callback pointer is
// fetched again on every call.
void fire(const std::shared_ptr<H>& handler, const char* text) {
    (*handler->getCallback())(json::parse(text).as_object());
}

TEST(QuavelLinkEventHandler, EachFactoryReportsItsTypeAndOneCallback) {
    // The order of this array matches the type numbers 1 to 10 checked in the loop below.
    const std::shared_ptr<H> handlers[] = {
        H::makeJobStatusUpdateEventHandler([](JobStatusEnum, const JobInfo&) {}),
        H::makeJobLogMessageEventHandler([](const std::string&, LogSeverityEnum, const std::string&, const std::string&) {}),
        H::makeLogMessageEventHandler([](LogSeverityEnum, const std::string&, const std::string&) {}),
        H::makeJobDoneEventHandler([](const JobInfo&) {}),
        H::makeLiveDataHeaderEventHandler([](const LiveDataHeader&, const JobInfo&) {}),
        H::makeLiveDataHeaderEisEventHandler([](const LiveDataHeaderEis&, const JobInfo&) {}),
        H::makeLiveDataRowsEventHandler([](const std::vector<std::vector<double>>&) {}),
        H::makeLiveDataRowEisEventHandler([](const LiveDataRowEis&) {}),
        H::makeLiveDataWaveEventHandler([](const LiveDataWavesEis&) {}),
        H::makeLiveDataFinishedEventHandler([](const JobInfo&) {}),
    };
    // Each handler's getType equals its index plus one, two calls to getCallback return the same
    // pointer, and that pointer is not null.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(static_cast<int>(handlers[i]->getType()), i + 1);
        EXPECT_EQ(handlers[i]->getCallback(), handlers[i]->getCallback());
        EXPECT_TRUE(handlers[i]->getCallback());
    }
}

TEST(QuavelLinkEventHandler, StatusUpdates) {
    std::vector<std::pair<JobStatusEnum, std::string>> calls;
    auto h = H::makeJobStatusUpdateEventHandler(
        [&](JobStatusEnum s, const JobInfo& info) { calls.emplace_back(s, info.job_id); });
    // A status name must match exactly to map to its enum, and "running" still calls with UNKNOWN.
    // An event without job_info, or with a numeric status, is dropped, so four events give two
    // calls.
    fire(h, R"({"new_status": "RUNNING", "job_info": {"job_id": "j1"}})");
    fire(h, R"({"new_status": "running", "job_info": {"job_id": "j2"}})");
    fire(h, R"({"new_status": "RUNNING"})");
    fire(h, R"({"new_status": 2, "job_info": {}})");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(JobStatusEnum::RUNNING, std::string("j1")));
    EXPECT_EQ(calls[1], std::make_pair(JobStatusEnum::UNKNOWN, std::string("j2")));
}

TEST(QuavelLinkEventHandler, LogMessages) {
    std::vector<std::string> calls;
    auto job = H::makeJobLogMessageEventHandler(
        [&](const std::string& id, LogSeverityEnum s, const std::string& dt, const std::string& m) {
            calls.push_back(id + "|" + std::to_string(static_cast<int>(s)) + "|" + dt + "|" + m);
        });
    fire(job, R"({"message": {"severity": "CRITICAL_ERROR", "message": "m", "job_id": "j", "date_time": "t"}})");
    fire(job, R"({"message": {"severity": "LOUD", "message": "m\u0000tail", "job_id": "j", "date_time": "t"}})");
    // A message object without date_time is dropped, and so is a message that is plain text; only
    // the first two events produce calls.
    fire(job, R"({"message": {"severity": "DEBUG", "message": "m", "job_id": "j"}})");
    fire(job, R"({"message": "text"})");
    EXPECT_EQ(calls, (std::vector<std::string>{"j|3|t|m", "j|0|t|m"}));

    calls.clear();
    auto server = H::makeLogMessageEventHandler([&](LogSeverityEnum s, const std::string& dt, const std::string& m) {
        calls.push_back(std::to_string(static_cast<int>(s)) + "|" + dt + "|" + m);
    });
    // The server log handler needs no job_id, and WARNING appears as 2. A text message, or a
    // numeric message field, drops the event.
    fire(server, R"({"message": {"severity": "WARNING", "message": "m", "date_time": "t"}})");
    fire(server, R"({"message": "m"})");
    fire(server, R"({"message": {"severity": "WARNING", "message": 1, "date_time": "t"}})");
    EXPECT_EQ(calls, (std::vector<std::string>{"2|t|m"}));
}

TEST(QuavelLinkEventHandler, JobInfoHeadersAndLiveData) {
    int done = 0, finished = 0, header = 0, headerEis = 0;
    std::vector<std::vector<std::vector<double>>> rows;
    int rowEis = 0, waves = 0;
    // done counts only calls whose job_id is "abcdef", which proves the id is read. The extra keys
    // type and request_id are ignored.
    auto hDone = H::makeJobDoneEventHandler([&](const JobInfo& i) { done += i.job_id == "abcdef"; });
    auto hFinished = H::makeLiveDataFinishedEventHandler([&](const JobInfo&) { ++finished; });
    auto hHeader = H::makeLiveDataHeaderEventHandler([&](const LiveDataHeader&, const JobInfo&) { ++header; });
    auto hHeaderEis = H::makeLiveDataHeaderEisEventHandler([&](const LiveDataHeaderEis&, const JobInfo&) { ++headerEis; });
    auto hRows = H::makeLiveDataRowsEventHandler([&](const std::vector<std::vector<double>>& r) { rows.push_back(r); });
    auto hRowEis = H::makeLiveDataRowEisEventHandler([&](const LiveDataRowEis&) { ++rowEis; });
    auto hWaves = H::makeLiveDataWaveEventHandler([&](const LiveDataWavesEis&) { ++waves; });

    fire(hDone, R"({"type": "JOB_DONE", "request_id": "r", "job_info": {"job_id": "abcdef"}})");
    // job_info as an array drops the event; the same holds for the header handler below.
    fire(hDone, R"({"job_info": []})");
    fire(hFinished, R"({"job_info": {}})");
    fire(hHeader, R"({"header": {}, "job_info": {}})");
    fire(hHeader, R"({"header": {}, "job_info": []})");
    // An empty header object still reaches the callback, but an event without a header key does
    // not.
    fire(hHeaderEis, R"({"header": {}, "job_info": {}})");
    fire(hHeaderEis, R"({"job_info": {}})");
    // An empty data array and a missing data key both make no call, so only [[1, 2.5]] is
    // delivered. A string among the values throws boost::system::system_error out of fire.
    fire(hRows, R"({"data": []})");
    fire(hRows, R"({})");
    fire(hRows, R"({"data": [[1, 2.5]]})");
    EXPECT_THROW(fire(hRows, R"({"data": [["x"]]})"), boost::system::system_error);
    // The two EIS rows differ only in meta, and exactly one of them reaches the callback.
    // Likewise, exactly one of the two wave events below is delivered.
    const char* eisRow = R"({"impedances": [], "paths": [], "paths_waves": [], "async_paths": [], "potentiostats": [], "meta": []})";
    fire(hRowEis, eisRow);
    fire(hRowEis, R"({"impedances": [], "paths": [], "paths_waves": [], "async_paths": [], "potentiostats": [], "meta": [1.0]})");
    fire(hWaves, R"({"paths_waves": []})");
    fire(hWaves, R"({"paths_waves": [[1.0]], "offset": 0, "full_wave_size": 1})");

    EXPECT_EQ(done, 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(header, 1);
    EXPECT_EQ(headerEis, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::vector<double>>{{1.0, 2.5}}));
    EXPECT_EQ(rowEis, 1);
    EXPECT_EQ(waves, 1);
}

// The rows of one event are built in vectors reused for the next: shapes that grow and shrink
// leave nothing of an earlier event behind, a failed conversion spoils no later event, and a
// callable that handles another event on the same thread keeps its own rows whole.
TEST(QuavelLinkEventHandler, RowsOfEachEventStandAlone) {
    using Rows = std::vector<std::vector<double>>;
    std::vector<Rows> seen;
    auto hRows = H::makeLiveDataRowsEventHandler([&](const Rows& r) { seen.push_back(r); });
    // A larger event is followed by a smaller one: the second delivery must not keep the extra
    // rows or values of the first.
    fire(hRows, R"({"data": [[1, 2, 3], [4, 5, 6], [7, 8, 9]]})");
    fire(hRows, R"({"data": [[10]]})");
    // This event throws after its first row [11, 12] has been built, so the next event must not
    // begin with that leftover row.
    EXPECT_THROW(fire(hRows, R"({"data": [[11, 12], "x"]})"), boost::system::system_error);
    // An empty inner row is delivered as an empty vector, not skipped.
    fire(hRows, R"({"data": [[], [13, 14.5]]})");
    fire(hRows, R"({"data": [[15, 16, 17, 18]]})");
    // There are four deliveries because the failing event made no call.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (Rows{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    EXPECT_EQ(seen[1], (Rows{{10}}));
    EXPECT_EQ(seen[2], (Rows{{}, {13, 14.5}}));
    EXPECT_EQ(seen[3], (Rows{{15, 16, 17, 18}}));

    Rows outerBefore, outerAfter, inner;
    std::shared_ptr<H> nested;
    // The outer callback fires another handler from inside itself. If both handlers filled one
    // shared buffer, the nested event's three rows would replace r before outerAfter is taken.
    auto hOuter = H::makeLiveDataRowsEventHandler([&](const Rows& r) {
        outerBefore = r;
        fire(nested, R"({"data": [[-1, -2], [-3, -4], [-5, -6]]})");
        outerAfter = r;
    });
    // nested is assigned after hOuter has captured it by reference, so the lambda sees the handler
    // when it runs.
    nested = H::makeLiveDataRowsEventHandler([&](const Rows& r) { inner = r; });
    fire(hOuter, R"({"data": [[0.5]]})");
    EXPECT_EQ(outerBefore, (Rows{{0.5}}));
    EXPECT_EQ(outerAfter, outerBefore);
    EXPECT_EQ(inner, (Rows{{-1, -2}, {-3, -4}, {-5, -6}}));
}

}  // namespace
}  // namespace quavel
