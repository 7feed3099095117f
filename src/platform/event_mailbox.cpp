/*
 * Holds events for a page and hands them over in posting order, either when the page polls or at
 * once when its request is already open.
 */
#include "platform/event_mailbox.hpp"

namespace quib::platform {

std::vector<nlohmann::ordered_json> EventMailbox::take_all() {
    std::vector<nlohmann::ordered_json> batch(std::make_move_iterator(held_.begin()),
                                      std::make_move_iterator(held_.end()));
    held_.clear();
    return batch;
}

EventMailbox::PollResult EventMailbox::poll() {
    // Checked first, so that the outgoing page cannot take events held for its successor.
    if (replacing_) return {PollAction::Stop, {}};
    if (!held_.empty()) {
        waiting_ = false;
        return {PollAction::Answer, take_all()};
    }
    waiting_ = true;
    return {PollAction::Wait, {}};
}

std::optional<std::vector<nlohmann::ordered_json>> EventMailbox::post(nlohmann::ordered_json event) {
    held_.push_back(std::move(event));
    // A request waits only while nothing is held, so an answer from here carries just the new
    // event.
    if (!waiting_) return std::nullopt;
    waiting_ = false;
    return take_all();
}

bool EventMailbox::navigation_started() {
    replacing_ = true;
    return std::exchange(waiting_, false);
}

void EventMailbox::navigation_committed() { replacing_ = false; }

}  // namespace quib::platform
