#pragma once

// What the live-data features of a job share: the set of event callbacks they keep registered on a
// session, and the weak link through which those callbacks reach the features.

#include "quavel_json_common/json_common/protocol/event_type.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quavel {

class LinkJsonSession;

// The event callables of one job's features and the session calls that (un)register them.
// Registration and removal may come from different threads and may repeat: removing twice, or
// before anything was registered, asks the session to forget callables it does not hold, which
// changes nothing.
class EventCallbackSet {
public:
    using SharedCallback = std::shared_ptr<std::function<void(const boost::json::object&)>>;
    using Entry = std::pair<EventTypeEnum, SharedCallback>;

    // Replaces the held callables with `entries` (releasing the previous ones) and registers them
    // with the session in the given order.
    void registerWith(LinkJsonSession& session, std::vector<Entry> entries);
    // Unregisters the held callables in registration order; they stay held until the next
    // registerWith (or the owner's end).
    void unregisterFrom(LinkJsonSession& session) const;
    // The held callables, in registration order.
    std::vector<Entry> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The link from registered callables back to their features. The callables hold it weakly and
// handle an event only while the features exist: a job that is destroyed (or a session that
// outlives it) leaves behind callables that do nothing. The features' destruction waits for an
// event being handled to finish, so an observer must not destroy the job it observes.
template <class Features>
class LiveDataAnchor {
public:
    explicit LiveDataAnchor(Features* features) : state_(std::make_shared<State>(features)) {}
    ~LiveDataAnchor() {
        std::lock_guard lock(state_->mutex);
        state_->features = nullptr;
    }
    LiveDataAnchor(const LiveDataAnchor&) = delete;
    LiveDataAnchor& operator=(const LiveDataAnchor&) = delete;

    // A callable that hands the event object to (features->*Handler) while the features exist.
    template <void (Features::*Handler)(const boost::json::object&)>
    EventCallbackSet::SharedCallback makeCallback() const {
        return std::make_shared<std::function<void(const boost::json::object&)>>(
            [weak = std::weak_ptr<State>(state_)](const boost::json::object& event) {
                const auto state = weak.lock();
                if (!state) return;
                std::lock_guard lock(state->mutex);
                if (state->features != nullptr) (state->features->*Handler)(event);
            });
    }

private:
    struct State {
        explicit State(Features* f) : features(f) {}
        std::mutex mutex;  // held while one event is handled
        Features* features;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quavel
