#pragma once
// Events on their way to one page. The page asks for events with a request that the native side
// keeps open until there is something to send (so an answer is always welcome), which also tells us
// when the page's scripts have loaded. Until then, and while a navigation replaces the page, events
// are held; none is dropped. Pure logic, used on the main thread only.

#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quib::platform {

class EventMailbox {
public:
    enum class PollAction { Answer, Wait, Stop };
    struct PollResult {
        PollAction action;
        std::vector<nlohmann::ordered_json> batch;   // for Answer
    };

    // The page asks for events. Answer: send `batch` now. Wait: keep the request open.
    // Stop: the request comes from a page that is being replaced; answer it with "no more".
    PollResult poll();

    // An event for this page. Returns the batch to answer the open request with, or nothing when
    // the event is held.
    std::optional<std::vector<nlohmann::ordered_json>> post(nlohmann::ordered_json event);

    // A new page begins to load in place of the current one. Returns whether a request was open (the
    // caller answers it with "no more"); from now on events are held for the new page.
    bool navigation_started();
    // The new page replaced the old one; its request will come once its scripts have loaded.
    void navigation_committed();

    bool waiting() const { return waiting_; }
    std::size_t held() const { return held_.size(); }

private:
    std::vector<nlohmann::ordered_json> take_all();

    std::deque<nlohmann::ordered_json> held_;
    bool waiting_ = false;
    bool replacing_ = false;
};

}  // namespace quib::platform
