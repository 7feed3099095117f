#pragma once
// The shared slot behind every copy of one Responder: the first answer wins and is handed to the
// delivery function; later answers are dropped. A slot whose last Responder goes away unanswered
// tells its owner, so the page's pending call can be released instead of leaking.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/app.hpp"

namespace quib::platform {

struct Responder::Slot {
    // Called at most once, on the answering thread, with whether the call succeeded and its value.
    std::function<void(bool ok, Json value)> deliver;
    // Called from the destructor when nobody answered.
    std::function<void()> abandoned;
    std::atomic<bool> answered{false};

    Slot(std::function<void(bool, Json)> deliver_fn, std::function<void()> abandoned_fn = {})
        : deliver(std::move(deliver_fn)), abandoned(std::move(abandoned_fn)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();
};

Responder make_responder(std::function<void(bool ok, Json value)> deliver,
                         std::function<void()> abandoned = {});

}  // namespace quib::platform
