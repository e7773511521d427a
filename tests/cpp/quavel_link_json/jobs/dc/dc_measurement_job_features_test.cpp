/*
 * Tests for DcMeasurementJobFeatures, which turns live-data header, row and finished events into
 * updates for its observers, and for how a DcMeasurementJob registers those handlers on a
 * LinkJsonSession and removes them. Events are built from JSON text with event(), or wrapped for
 * the session with wire(), and a Recorder observer copies each update so the tests can check it
 * afterwards. The handler tests call the three handlers directly. The session tests register with
 * setEventHandlers, send events through dispatchIncommingJson and unregister with
 * removeEventHandlers. Together they check the order of notifications, that rejected payloads
 * notify nobody, that removal can be repeated, and that callables left behind after the job is
 * destroyed do no harm.
 */
#include "quavel_link_json/jobs/dc/dc_measurement_job_features.hpp"

#include "quavel_json_common/json_common/json_conversion_error.hpp"
#include "quavel_link_json/jobs/dc/dc_measurement_job.hpp"
#include "quavel_link_json/link_json_session.hpp"
#include "quavel_link_json/link_json_text.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace quavel {

// The parameter type for the test job, with one member that is registered with Boost.Describe just
// below.
struct DcFeaturesTestParameters {
    double scan_rate = 0.1;
};
BOOST_DESCRIBE_STRUCT(DcFeaturesTestParameters, (), (scan_rate))

namespace dc_features_test {
// kName has namespace scope and static storage, so its address can be used as the template
// argument of DcMeasurementJob.
const std::string kName = "dc_features_test";
using TestJob = DcMeasurementJob<DcFeaturesTestParameters, &kName>;
}  // namespace dc_features_test

namespace {

using boost::json::parse;
using dc_features_test::TestJob;

// One recorded update. The rows are held by value, so each update is copied. headerColumns is read
// during the notification, so it shows which header was stored at that moment.
struct Seen {
    DcLiveDataUpdateKind kind;
    const DcMeasurementJobFeatures* source;
    DcLiveDataRows rows;
    std::size_t headerColumns;
};

struct Recorder {
    std::vector<Seen> seen;
    // The lambda captures this, so the Recorder must outlive every features object that holds this
    // observer.
    DcMeasurementJobFeatures::Observer observer() {
        return [this](const DcLiveDataUpdate& update) {
            // update.rows and update.source are dereferenced without checks, so every update that
            // reaches this observer must carry both.
            seen.push_back({update.kind, update.source, *update.rows, update.source->getHeader()->getNumberOfColumns()});
        };
    }
};

// The baseline header with three columns and short type CV, which later tests compare against.
const char* kHeaderEvent = R"({"type": "LIVE_DATA_HEADER", "header": {"measurement_type": "Cyclic Voltammetry",
    "measurement_type_short": "CV", "columns": {"dimensions": ["time", "voltage", "current"], "units": ["s", "V", "A"]}}})";

// as_object throws if the parsed text is not a JSON object.
boost::json::object event(const char* text) { return parse(text).as_object(); }

// Wraps an event in the EVENT envelope that the session tests pass to dispatchIncommingJson.
std::string wire(const char* eventText) { return std::string(R"({"type": "EVENT", "event": )") + eventText + "}"; }

// Four calls give four updates in call order. A row event with an empty data array still produces
// a ROWS update, only with no rows.
TEST(DcLiveDataFeatures, HeaderRowsAndFinishedReachObserversInOrder) {
    Recorder recorder;
    DcMeasurementJobFeatures features({recorder.observer()});
    features.headerEventHandler(event(kHeaderEvent));
    features.rowEventHandler(event(R"({"data": [[1, 2.5], [3]]})"));
    features.rowEventHandler(event(R"({"data": []})"));
    features.finishedEventHandler(event("{}"));

    ASSERT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(recorder.seen[0].kind, DcLiveDataUpdateKind::HEADER);
    EXPECT_EQ(recorder.seen[0].headerColumns, 3u);  // stored before the observers run
    EXPECT_TRUE(recorder.seen[0].rows.empty());
    EXPECT_EQ(recorder.seen[1].kind, DcLiveDataUpdateKind::ROWS);
    // The integers 1 and 3 in the payload come out as the doubles 1.0 and 3.0.
    EXPECT_EQ(recorder.seen[1].rows, (DcLiveDataRows{{1.0, 2.5}, {3.0}}));
    EXPECT_EQ(recorder.seen[2].kind, DcLiveDataUpdateKind::ROWS);
    EXPECT_TRUE(recorder.seen[2].rows.empty());
    EXPECT_EQ(recorder.seen[3].kind, DcLiveDataUpdateKind::FINISHED);
    for (const auto& s : recorder.seen) EXPECT_EQ(s.source, &features);

    const auto header = features.getHeader();
    EXPECT_EQ(header->getType(), "Cyclic Voltammetry");
    EXPECT_EQ(header->getShortType(), "CV");
    EXPECT_EQ(header->getColumns()[2].getUnit(), "A");
}

// The second header differs in both short type and column count, so the checks can tell a full
// replacement from a merge.
TEST(DcLiveDataFeatures, SecondHeaderReplacesTheFirstCompletely) {
    DcMeasurementJobFeatures features;
    features.headerEventHandler(event(kHeaderEvent));
    const auto first = features.getHeader();
    features.headerEventHandler(event(R"({"header": {"measurement_type": "Open Circuit", "measurement_type_short": "OCV",
        "columns": {"dimensions": ["time"], "units": ["s"]}}})"));
    EXPECT_EQ(features.getHeader()->getShortType(), "OCV");
    EXPECT_EQ(features.getHeader()->getNumberOfColumns(), 1u);
    // A snapshot handed out earlier stays as it was.
    EXPECT_EQ(first->getNumberOfColumns(), 3u);
}

// Each case starts from new features that already hold kHeaderEvent. A missing key is expected to
// raise std::out_of_range, shown by an empty code. A wrong type is expected to raise a
// system_error carrying the listed JsonConversionError.
TEST(DcLiveDataFeatures, RejectedPayloadsKeepTheHeaderAndNotifyNobody) {
    struct Case {
        const char* name;
        const char* event;
        bool header;
        std::optional<JsonConversionError> code;  // the conversion error, when one is expected
    };
    const Case cases[] = {
        {"header missing", R"({"type": "LIVE_DATA_HEADER"})", true, std::nullopt},
        {"data missing", R"({"type": "LIVE_DATA_ROWS"})", false, std::nullopt},
        {"data string", R"({"data": "1,2"})", false, JsonConversionError::not_array},
        {"data object", R"({"data": {"0": [1]}})", false, JsonConversionError::not_array},
        {"row not array", R"({"data": [[1], 2]})", false, JsonConversionError::not_array},
        {"cell string", R"({"data": [[1, "2"]]})", false, JsonConversionError::not_number},
        {"cell null", R"({"data": [[null]]})", false, JsonConversionError::not_number},
        {"cell nested", R"({"data": [[[1]]]})", false, JsonConversionError::not_number},
        {"column not string", R"({"header": {"measurement_type": "x", "measurement_type_short": "y",
            "columns": {"dimensions": [1], "units": ["s"]}}})", true, JsonConversionError::not_string},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        DcMeasurementJobFeatures features({recorder.observer()});
        features.headerEventHandler(event(kHeaderEvent));
        // Clears the notification from the baseline header, so that only updates caused by the bad
        // event would be counted.
        recorder.seen.clear();
        try {
            if (c.header) {
                features.headerEventHandler(event(c.event));
            } else {
                features.rowEventHandler(event(c.event));
            }
            // Reached only if the handler returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const boost::system::system_error& e) {
            ASSERT_TRUE(c.code.has_value()) << e.what();
            EXPECT_EQ(e.code(), boost::system::error_code(*c.code));
        } catch (const std::out_of_range&) {
            EXPECT_FALSE(c.code.has_value());
        }
        EXPECT_TRUE(recorder.seen.empty());
        // Also covers the header case with a non-string column: the failed conversion leaves the
        // stored header fully in place.
        EXPECT_EQ(features.getHeader()->getShortType(), "CV");
    }
}

TEST(DcLiveDataFeatures, UntrustedRowsAreTakenAsTheyCome) {
    // Rows wider or narrower than the header, non-finite values, extreme integers.
    boost::system::error_code ec;
    // parseIncomingJson is used here because the text holds NaN and Infinity literals, and ec
    // staying clear shows that it accepts them.
    const auto parsed = parseIncomingJson(
        R"({"data": [[NaN, Infinity, -Infinity], [], [1, 2, 3, 4, 5, 6, 7], [18446744073709551615, -9223372036854775808]]})",
        ec);
    ASSERT_FALSE(ec);
    Recorder recorder;
    DcMeasurementJobFeatures features({recorder.observer()});
    features.headerEventHandler(event(kHeaderEvent));
    features.rowEventHandler(parsed.as_object());
    // One update for the header and one for the rows. The rows are not checked against the
    // header's width of three.
    ASSERT_EQ(recorder.seen.size(), 2u);
    const auto& rows = recorder.seen[1].rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(std::isnan(rows[0][0]));
    EXPECT_EQ(rows[0][1], INFINITY);
    EXPECT_EQ(rows[0][2], -INFINITY);
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2].size(), 7u);
    // 18446744073709551615 is 2^64−1, which rounds to 2^64 as a double. The literal
    // 18446744073709551615.0 rounds to the same value, so they compare equal. -9223372036854775808
    // is −2^63, which a double holds exactly.
    EXPECT_EQ(rows[3][0], 18446744073709551615.0);
    EXPECT_EQ(rows[3][1], -9223372036854775808.0);

    // A large row count is sized by what is present.
    boost::json::array many(50000, boost::json::array{1.0, 2.0});
    // 50000 rows of two numbers each. The result is tested for presence before its size is read.
    const auto converted = dcLiveDataRowsFromJson(many);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->size(), 50000u);
}

// The base document holds every key that any handler reads, plus an unknown "urns" key. Each
// mutation is fed to all three handlers. Only out_of_range or a system_error in the conversion
// category is tolerated; any other exception leaves the test and fails it.
TEST(DcLiveDataFeatures, HostileEventsNeverEscapeUnexpectedly) {
    const auto base = parse(R"({"type": "LIVE_DATA_ROWS", "data": [[1, 2]],
        "header": {"measurement_type": "a", "measurement_type_short": "b",
                   "columns": {"dimensions": ["t"], "units": ["s"], "urns": ["u"]}}})");
    // The observer touches every row and the stored header, so a malformed update that gets
    // through would be dereferenced here.
    DcMeasurementJobFeatures features({[](const DcLiveDataUpdate& u) {
        for (const auto& row : *u.rows) (void)row.size();
        (void)u.source->getHeader()->getNumberOfColumns();
    }});
    test::forEachMutation(base, [&](const std::string& what, const boost::json::value& doc) {
        SCOPED_TRACE(what);
        const auto* object = doc.if_object();
        // Mutations that are no longer objects are skipped, since the handlers take an object.
        if (object == nullptr) return;
        for (auto handler : {&DcMeasurementJobFeatures::headerEventHandler, &DcMeasurementJobFeatures::rowEventHandler,
                             &DcMeasurementJobFeatures::finishedEventHandler}) {
            try {
                (features.*handler)(*object);
            } catch (const std::out_of_range&) {
                // a missing "header" or "data"
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code().category(), jsonConversionCategory()) << e.what();
            }
        }
    });
}

TEST(DcLiveDataFeatures, EmptyObserverRaisesAfterTheHeaderIsStored) {
    // A default-constructed std::function, which throws std::bad_function_call when called.
    DcMeasurementJobFeatures features({DcMeasurementJobFeatures::Observer()});
    EXPECT_THROW(features.headerEventHandler(event(kHeaderEvent)), std::bad_function_call);
    // The header is still stored even though notifying the observer threw, which shows that the
    // header is stored before the observers run.
    EXPECT_EQ(features.getHeader()->getShortType(), "CV");
}

// ---------------------------------------------------------------- registration on a session

struct SessionFixture : ::testing::Test {
    LinkJsonSession session{"127.0.0.1", "1", 0, "", ""};
    // The checks come right after each delivery, so this relies on dispatch running the registered
    // handlers before it returns.
    void deliver(const char* eventText) { session.dispatchIncommingJson(wire(eventText)); }
};

TEST_F(SessionFixture, JobReceivesLiveDataOnlyWhileRegistered) {
    TestJob job({0.5});
    deliver(kHeaderEvent);
    // Without registration the header keeps its default, which has zero columns.
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 0u);  // not registered yet

    job.setEventHandlers(session);
    const auto registered = job.getFeatures().getEventCallbacks().entries();
    // Registration adds three entries, in the order header, rows, finished.
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0].first, EventTypeEnum::LIVE_DATA_HEADER);
    EXPECT_EQ(registered[1].first, EventTypeEnum::LIVE_DATA_ROWS);
    EXPECT_EQ(registered[2].first, EventTypeEnum::LIVE_DATA_FINISHED);
    deliver(kHeaderEvent);
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 3u);

    job.removeEventHandlers(session);
    deliver(R"({"type": "LIVE_DATA_HEADER", "header": {"measurement_type": "x", "measurement_type_short": "y",
        "columns": {"dimensions": [], "units": []}}})");
    // The zero-column header sent after removal is ignored, so the earlier three-column header
    // remains.
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 3u);  // header kept across runs
    // The holders keep their callables until the next run.
    EXPECT_EQ(job.getFeatures().getEventCallbacks().entries().size(), 3u);
}

TEST_F(SessionFixture, RemovalIsIdempotentAndSafeBeforeRegistration) {
    TestJob job;
    // Removal before any registration, and a second removal, must both do nothing harmful.
    job.removeEventHandlers(session);  // nothing registered yet
    job.setEventHandlers(session);
    job.removeEventHandlers(session);
    job.removeEventHandlers(session);
    deliver(kHeaderEvent);
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 0u);
}

// The session removes the handlers in a scope guard when processJobResult throws: removal must
// then work exactly as after a normal end.
TEST_F(SessionFixture, HandlersAreRemovedAfterAFailedResultProcessing) {
    TestJob job;
    job.setEventHandlers(session);
    try {
        // Stands in for the session's scope guard: removal runs while the exception is unwinding.
        struct Guard {
            TestJob& job;
            LinkJsonSession& session;
            ~Guard() { job.removeEventHandlers(session); }
        } guard{job, session};
        // The array inside job_meta is expected to make processJobResult throw a system_error,
        // which the empty catch below absorbs.
        job.processJobResult(event(R"({"job_info": {"job_id": "j", "job_meta": {"k": [1]}}})"));
        ADD_FAILURE() << "no error";
    } catch (const boost::system::system_error&) {
    }
    deliver(kHeaderEvent);
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 0u);
    job.removeEventHandlers(session);  // the normal path may remove again
}

TEST_F(SessionFixture, ANewRunReplacesTheCallablesWithoutDoubleDelivery) {
    int rows = 0;
    // Features with an observer, as a binding would build them.
    DcMeasurementJobFeatures features({[&](const DcLiveDataUpdate& u) {
        if (u.kind == DcLiveDataUpdateKind::ROWS) ++rows;
    }});
    features.setEventHandlers(session);
    const auto firstRun = features.getEventCallbacks().entries();
    features.setEventHandlers(session);  // the first run was never removed
    // The rows callable from the second registration differs from the first one.
    EXPECT_NE(features.getEventCallbacks().entries()[1].second, firstRun[1].second);
    deliver(R"({"type": "LIVE_DATA_ROWS", "data": [[1]]})");
    // A single delivery counts once, so the callable from the first run no longer delivers.
    EXPECT_EQ(rows, 1);
    features.removeEventHandlers(session);
    deliver(R"({"type": "LIVE_DATA_ROWS", "data": [[1]]})");
    EXPECT_EQ(rows, 1);
}

// The job is destroyed while still registered. The test passes if delivering events of all three
// kinds does not crash.
TEST_F(SessionFixture, AJobGoneWhileRegisteredLeavesHarmlessCallables) {
    auto job = std::make_shared<TestJob>();
    job->setEventHandlers(session);
    job.reset();
    deliver(kHeaderEvent);
    deliver(R"({"type": "LIVE_DATA_ROWS", "data": [[1, 2]]})");
    deliver(R"({"type": "LIVE_DATA_FINISHED"})");
}

TEST(DcLiveDataFeaturesLifetime, AJobOutlivingItsSessionCanStillBeRemovedFromANewOne) {
    TestJob job;
    {
        LinkJsonSession first("127.0.0.1", "1", 0, "", "");
        job.setEventHandlers(first);
    }  // the session goes first; the job holds nothing of it
    LinkJsonSession second("127.0.0.1", "1", 0, "", "");
    job.removeEventHandlers(second);
    job.setEventHandlers(second);
    second.dispatchIncommingJson(wire(kHeaderEvent));
    EXPECT_EQ(job.getFeatures().getHeader()->getNumberOfColumns(), 3u);
    job.removeEventHandlers(second);
}

// Events on the I/O thread while another thread reads the job and a third destroys it.
TEST_F(SessionFixture, ConcurrentEventsReadsAndDestruction) {
    // Twenty rounds, each with a new job and new threads.
    for (int round = 0; round < 20; ++round) {
        auto job = std::make_shared<TestJob>();
        job->setEventHandlers(session);
        std::atomic<bool> stop{false};
        std::thread io([&] {
            for (int i = 0; i < 200 && !stop; ++i) {
                deliver(kHeaderEvent);
                deliver(R"({"type": "LIVE_DATA_ROWS", "data": [[1, 2, 3]]})");
            }
        });
        // A weak_ptr keeps the reader from extending the job's lifetime; lock succeeds only while
        // the job is still alive.
        std::thread reader([&, weak = std::weak_ptr<TestJob>(job)] {
            while (!stop) {
                if (auto j = weak.lock()) {
                    const auto header = j->getFeatures().getHeader();
                    // The header seen is either the default with no columns or the three-column
                    // one, never anything in between.
                    EXPECT_TRUE(header->getNumberOfColumns() == 0 || header->getNumberOfColumns() == 3);
                    (void)j->getLastJobInfo();
                }
            }
        });
        // The delay cycles through 0, 200, 400, 600 and 800 µs, so the destruction falls at
        // different points of the I/O loop.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        job.reset();  // never removed: the callables must outlive the job harmlessly
        stop = true;
        // Both threads capture stop and this by reference, so they are joined before the round
        // ends and stop goes out of scope.
        io.join();
        reader.join();
    }
}

}  // namespace
}  // namespace quavel
