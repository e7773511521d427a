#pragma once

// Threads that take a session's teardown off its own I/O thread. They are joined, never detached:
// the destroying facade and the end of the process (a static destructor, and in the Python module
// an exit handler) wait for them, each for a bounded time, so that none still runs under the
// destructors of the libraries it uses.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quavel::helper_threads {

// Covers the transport's graceful stop limit and the joins that follow it.
inline constexpr std::chrono::seconds kJoinLimit{40};

// A tag for the threads one owner starts; 0 is none.
std::uint64_t newOwner() noexcept;
// Runs work on a new thread; throws, without running it, when no thread can be started.
void start(std::uint64_t owner, std::function<void()> work);
// Waits up to the limit for the threads of the owner (0: every thread) and joins those that
// ended; returns whether none is left. The calling thread's own is not waited for.
bool join(std::uint64_t owner, std::chrono::milliseconds limit = kJoinLimit) noexcept;

}  // namespace quavel::helper_threads
