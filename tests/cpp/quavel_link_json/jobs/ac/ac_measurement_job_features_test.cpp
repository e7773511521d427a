/*
 * Drives AcMeasurementJobFeatures through its four event handlers with parsed EIS events and
 * checks what its observers receive. A Recorder copies the fields of each update at the moment it
 * arrives. The tests then check four things: the order and kind of the updates; that a rejected
 * payload throws, notifies nobody and keeps the earlier header; that mutated events escape only as
 * out_of_range or system_error; and that a job registers and removes its four callbacks on a
 * LinkJsonSession, so dispatched text reaches the features only while they are registered.
 */
#include "quavel_link_json/jobs/ac/ac_measurement_job_features.hpp"

#include "quavel_json_common/json_common/json_conversion_error.hpp"
#include "quavel_link_json/jobs/ac/ac_measurement_job.hpp"
#include "quavel_link_json/link_json_session.hpp"
#include "quavel_link_json/link_json_text.hpp"
#include "test_support/hostile_json.hpp"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace quavel {

struct AcFeaturesTestParameters {
    double frequency = 1000.0;
};
BOOST_DESCRIBE_STRUCT(AcFeaturesTestParameters, (), (frequency))

namespace ac_features_test {
// The job template takes the name by address, so it is a namespace-scope object with static
// storage duration rather than a literal.
const std::string kName = "ac_features_test";
using TestJob = AcMeasurementJob<AcFeaturesTestParameters, &kName>;
}  // namespace ac_features_test

namespace {

using ac_features_test::TestJob;
using boost::json::parse;

const char* kHeaderEvent = R"({"type": "LIVE_DATA_HEADER_EIS", "header": {
    "measurement_type": "Impedance", "measurement_type_short": "EIS",
    "meta": {"dimensions": ["frequency", "time"], "units": ["Hz", "s"]},
    "impedances": [{"paths": {"numerator": "MAIN:1:U", "denominator": "MAIN:1:I"},
                    "dimensions": ["|impedance|", "phase"], "units": ["Ohm", "rad"]}],
    "paths": [{"name": "voltage", "uri": "MAIN:1:U", "polynomial": [0, 2], "dimensions": ["dc"], "units": ["V"]}],
    "async_paths": [],
    "potentiostats": []}})";
const char* kRowEvent = R"({"type": "LIVE_DATA_ROW_EIS", "impedances": [[1, 2.5]], "paths": [[3]],
    "paths_waves": [], "async_paths": [], "potentiostats": [], "meta": [1000, 0.5]})";
const char* kWavesEvent = R"({"type": "LIVE_DATA_WAVES", "offset": 4, "full_wave_size": 16,
    "paths_waves": [[0.5, 1], [2]]})";

// Throws if the text does not parse or is not an object; every constant here is an object.
boost::json::object event(const char* text) { return parse(text).as_object(); }

// Fields copied inside the callback, so the later checks do not depend on what the records hold
// after the next event.
struct Seen {
    AcLiveDataUpdateKind kind;
    const AcMeasurementJobFeatures* source;
    std::vector<double> rowMeta;
    std::uint64_t wavesOffset;
    std::size_t waveCount;
    std::size_t impedanceHeaders;
};

struct Recorder {
    std::vector<Seen> seen;
    AcMeasurementJobFeatures::Observer observer() {
        // The lambda keeps this, so the Recorder must outlive the features holding the observer.
        // It dereferences row, waves and the source's header for every kind, so each update must
        // carry all three.
        return [this](const AcLiveDataUpdate& u) {
            seen.push_back({u.kind, u.source, u.row->getMeta(), u.waves->getOffset(), u.waves->getWaves().size(),
                            u.source->getHeader()->getImpedancesHeaders().size()});
        };
    }
};

TEST(AcLiveDataFeatures, EveryEventReachesObserversWithSharedEmptyRecords) {
    Recorder recorder;
    AcMeasurementJobFeatures features({recorder.observer()});
    features.headerEventHandler(event(kHeaderEvent));
    features.rowEventHandler(event(kRowEvent));
    features.wavesEventHandler(event(kWavesEvent));
    features.finishedEventHandler(event("{}"));

    // One update per handler call, in call order.
    ASSERT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(recorder.seen[0].kind, AcLiveDataUpdateKind::HEADER);
    EXPECT_EQ(recorder.seen[0].impedanceHeaders, 1u);
    // Header and waves updates carry an empty row, and a row update carries empty waves, as the
    // rowMeta and waveCount checks show.
    EXPECT_TRUE(recorder.seen[0].rowMeta.empty());
    EXPECT_EQ(recorder.seen[1].kind, AcLiveDataUpdateKind::ROW);
    EXPECT_EQ(recorder.seen[1].rowMeta, (std::vector<double>{1000.0, 0.5}));
    EXPECT_EQ(recorder.seen[1].waveCount, 0u);
    EXPECT_EQ(recorder.seen[2].kind, AcLiveDataUpdateKind::WAVES);
    // The offset and the two lists of paths_waves come straight from kWavesEvent.
    EXPECT_EQ(recorder.seen[2].wavesOffset, 4u);
    EXPECT_EQ(recorder.seen[2].waveCount, 2u);
    EXPECT_TRUE(recorder.seen[2].rowMeta.empty());
    EXPECT_EQ(recorder.seen[3].kind, AcLiveDataUpdateKind::FINISHED);
    for (const auto& s : recorder.seen) EXPECT_EQ(s.source, &features);

    // The shared empty records hold no impedance lists and a full wave size of 0.
    EXPECT_TRUE(emptyLiveDataRowEis().getImpedances().empty());
    EXPECT_EQ(emptyLiveDataWavesEis().getFullWaveSize(), 0u);
    EXPECT_EQ(features.getHeader()->getType(), "Impedance");
}

TEST(AcLiveDataFeatures, RejectedPayloadsKeepTheHeaderAndNotifyNobody) {
    using Handler = void (AcMeasurementJobFeatures::*)(const boost::json::object&);
    struct Case {
        const char* name;
        Handler handler;
        const char* event;
    };
    const Case cases[] = {
        {"header missing", &AcMeasurementJobFeatures::headerEventHandler, R"({"type": "LIVE_DATA_HEADER_EIS"})"},
        {"meta column not string", &AcMeasurementJobFeatures::headerEventHandler,
         R"({"header": {"measurement_type": "a", "measurement_type_short": "b", "meta": {"dimensions": [1], "units": ["s"]},
             "impedances": [], "paths": [], "async_paths": [], "potentiostats": []}})"},
        {"row cell string", &AcMeasurementJobFeatures::rowEventHandler,
         R"({"impedances": [["x"]], "paths": [], "paths_waves": [], "async_paths": [], "potentiostats": [], "meta": []})"},
        {"waves fractional offset", &AcMeasurementJobFeatures::wavesEventHandler, R"({"offset": 0.5, "paths_waves": []})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        AcMeasurementJobFeatures features({recorder.observer()});
        features.headerEventHandler(event(kHeaderEvent));
        // Drops the header notification, so only calls from the failing handler are counted.
        recorder.seen.clear();
        // Each case breaks one field of an otherwise plausible event: a missing header, a numeric
        // dimension name, a string cell, an offset of 0.5.
        EXPECT_ANY_THROW((features.*c.handler)(event(c.event)));
        EXPECT_TRUE(recorder.seen.empty());
        // The header from the first event survives a failing header event, so the header is
        // replaced only on success.
        EXPECT_EQ(features.getHeader()->getShortType(), "EIS");
    }
}

TEST(AcLiveDataFeatures, HostileEventsNeverEscapeUnexpectedly) {
    // The observer walks every list it is handed, so a malformed record that reaches it is touched
    // here.
    AcMeasurementJobFeatures features({[](const AcLiveDataUpdate& u) {
        for (const auto& list : u.row->getImpedances()) (void)list.size();
        for (const auto& list : u.waves->getWaves()) (void)list.size();
    }});
    for (const char* text : {kHeaderEvent, kRowEvent, kWavesEvent}) {
        // Every mutated document goes to all three handlers, whatever its original kind, and any
        // exception other than the two caught here fails the test. The features keep their state
        // between calls, so later inputs meet whatever header was last accepted.
        test::forEachMutation(parse(text), [&](const std::string& what, const boost::json::value& doc) {
            SCOPED_TRACE(what);
            const auto* object = doc.if_object();
            if (object == nullptr) return;
            for (auto handler : {&AcMeasurementJobFeatures::headerEventHandler, &AcMeasurementJobFeatures::rowEventHandler,
                                 &AcMeasurementJobFeatures::wavesEventHandler}) {
                try {
                    (features.*handler)(*object);
                } catch (const std::out_of_range&) {
                } catch (const boost::system::system_error&) {
                }
            }
        });
    }
}

TEST(AcLiveDataFeatures, JobRegistersFourCallablesInOrderAndRemovesThem) {
    LinkJsonSession session("127.0.0.1", "1", 0, "", "");
    TestJob job({10.0});
    // Removing before anything is registered must not fail.
    job.removeEventHandlers(session);
    job.setEventHandlers(session);
    const auto entries = job.getFeatures().getEventCallbacks().entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, EventTypeEnum::LIVE_DATA_HEADER_EIS);
    EXPECT_EQ(entries[1].first, EventTypeEnum::LIVE_DATA_ROW_EIS);
    EXPECT_EQ(entries[2].first, EventTypeEnum::LIVE_DATA_WAVES);
    EXPECT_EQ(entries[3].first, EventTypeEnum::LIVE_DATA_FINISHED);

    // The session reads the outer envelope and hands the inner event to the registered header
    // callback.
    session.dispatchIncommingJson(std::string(R"({"type": "EVENT", "event": )") + kHeaderEvent + "}");
    EXPECT_EQ(job.getFeatures().getHeader()->getPathsDataHeaders().size(), 1u);
    // A row with NaN in it arrives as it is.
    session.dispatchIncommingJson(R"({"type": "EVENT", "event": {"type": "LIVE_DATA_ROW_EIS", "impedances": [[NaN]],
        "paths": [], "paths_waves": [], "async_paths": [], "potentiostats": [], "meta": []}})");

    job.removeEventHandlers(session);
    // A second removal is also accepted; after it the empty header event changes nothing, and the
    // paths count stays 1.
    job.removeEventHandlers(session);
    session.dispatchIncommingJson(R"({"type": "EVENT", "event": {"type": "LIVE_DATA_HEADER_EIS", "header": {}}})");
    EXPECT_EQ(job.getFeatures().getHeader()->getPathsDataHeaders().size(), 1u);
}

}  // namespace
}  // namespace quavel
