#pragma once

#include <chrono>
#include <cstdint>

namespace quavel::test {

// How long a test waits for something another thread or the simulator process does. Generous:
// CI runs the tests in parallel on a small, loaded machine and under the sanitizers; a wait that
// ends early costs nothing, one that gives up too soon is a spurious failure.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// A time-out of the code under test that a test sets when it does not exercise it, in
// milliseconds: replies and handshakes of a loaded simulator must not run into it.
inline constexpr std::uint64_t kPatientTimeoutMs = 30000;

}  // namespace quavel::test
