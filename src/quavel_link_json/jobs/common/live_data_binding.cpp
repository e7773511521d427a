#include "quavel_link_json/jobs/common/live_data_binding.hpp"

#include "quavel_link_json/link_json_session.hpp"

namespace quavel {

void EventCallbackSet::registerWith(LinkJsonSession& session, std::vector<Entry> entries) {
    std::vector<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(entries_, entries);
    }
    // The session's event lock is taken outside ours: our handlers run under it. Callables of an
    // earlier run that were never removed would otherwise deliver every event twice.
    for (const auto& [type, callback] : previous) {
        if (callback) session.removeEventCallback(type, callback);
    }
    for (const auto& [type, callback] : entries) {
        session.addEventCallback(type, callback);
    }
}

void EventCallbackSet::unregisterFrom(LinkJsonSession& session) const {
    for (const auto& [type, callback] : this->entries()) {
        if (callback) session.removeEventCallback(type, callback);
    }
}

std::vector<EventCallbackSet::Entry> EventCallbackSet::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace quavel
