/*
 * Tests SerializableParameterStruct over WaveParameters. Copying, moving and assigning carry every
 * field, and withFields gives callback access that can modify the fields or return a value. Two
 * writers, one going through withFields and one assigning whole structures, never let a concurrent
 * reader of getParameterObject see a state mixed from two writes.
 */
#include "quavel_link_json/jobs/parameter_object_json.hpp"

#include "quavel_json_common/json_common/job_parameters/wave_parameters.hpp"
#include "quavel_link_json/jobs/dc/jobs/dc_jobs.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quavel {
namespace {

using WaveStruct = SerializableParameterStruct<WaveParameters>;

// Repetitions is fixed at 4 so that only values and bias vary between states.
WaveParameters wave(std::vector<double> values, double bias) {
    WaveParameters p;
    p.repetitions = 4;
    p.values = std::move(values);
    p.bias = bias;
    return p;
}

TEST(SerializableParameterStructTest, CopiesAndMovesCarryEveryField) {
    WaveStruct original(wave({1.0, 2.0}, 0.5));

    WaveStruct copy(original);
    EXPECT_EQ(copy.values, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(copy.repetitions, 4u);
    EXPECT_EQ(copy.bias, 0.5);

    WaveStruct assigned(wave({}, 0.0));
    assigned = original;
    EXPECT_EQ(assigned.getParameterObject(), original.getParameterObject());

    assigned = assigned;  // self-assignment neither deadlocks nor clears
    EXPECT_EQ(assigned.values, (std::vector<double>{1.0, 2.0}));

    WaveStruct moved(std::move(copy));
    EXPECT_EQ(moved.values, (std::vector<double>{1.0, 2.0}));
    // Move-assigning a temporary replaces the values. copyFields returns a plain WaveParameters
    // holding the current fields, here with bias 1.0.
    assigned = WaveStruct(wave({3.0}, 1.0));
    EXPECT_EQ(assigned.values, (std::vector<double>{3.0}));
    EXPECT_EQ(assigned.copyFields().bias, 1.0);
}

TEST(SerializableParameterStructTest, WithFieldsWritesAndReads) {
    WaveStruct s(wave({}, 0.0));
    s.withFields([](WaveParameters& p) { p.values.assign(3, 7.0); });
    // withFields returns whatever the callback returns, here the vector size 3 set just before.
    EXPECT_EQ(s.withFields([](const WaveParameters& p) { return p.values.size(); }), 3u);
}

// A script replaces the fields (by field and by assignment) while a run serialises them on another
// thread: every reader sees one whole state.
TEST(SerializableParameterStructTest, ConcurrentWritersAndReadersSeeWholeStates) {
    // The job starts with 100 zeros and bias 0. The writer alternates between one 1.0 with bias 1
    // and 5000 copies of 2.0 with bias 2. In each state every value equals the bias, so a mixed
    // read fails either the size/bias pairing or the per-value check.
    WaveJob job(wave(std::vector<double>(100, 0.0), 0.0));
    const WaveStruct longer(wave(std::vector<double>(5000, 2.0), 2.0));
    std::atomic<bool> done{false};

    std::thread writer([&] {
        while (!done) {
            job.getParameters().withFields([](WaveParameters& p) {
                p.values.assign(1, 1.0);
                p.bias = 1.0;
            });
            // Whole assignment from a const structure replaces both fields in one step.
            job.getParameters() = longer;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto object = job.getParameterObject();
        const auto& values = object.at("values").as_array();
        const double bias = object.at("bias").as_double();
        ASSERT_TRUE((values.size() == 100 && bias == 0.0) || (values.size() == 1 && bias == 1.0) ||
                    (values.size() == 5000 && bias == 2.0));
        for (const auto& v : values) {
            ASSERT_EQ(v.as_double(), bias);
        }
    }
    done = true;
    writer.join();
}

}  // namespace
}  // namespace quavel
