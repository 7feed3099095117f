/*
 * Settles a call through a slot shared by all copies of a Responder; resolve and reject differ
 * only in the flag they hand on.
 */
#include "platform/responder.hpp"

namespace quib::platform {

Responder::Slot::~Slot() {
    if (!answered.load() && abandoned) abandoned();
}

Responder::Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

void Responder::resolve(Json value) const {
    // Setting the flag and reading its old value is one atomic step, so two racing answers cannot
    // both pass.
    if (!slot_ || slot_->answered.exchange(true)) return;
    if (slot_->deliver) slot_->deliver(true, std::move(value));
}

void Responder::reject(Json error) const {
    if (!slot_ || slot_->answered.exchange(true)) return;
    if (slot_->deliver) slot_->deliver(false, std::move(error));
}

bool Responder::answered() const { return slot_ && slot_->answered.load(); }

Responder make_responder(std::function<void(bool ok, Json value)> deliver, std::function<void()> abandoned) {
    return Responder(std::make_shared<Responder::Slot>(std::move(deliver), std::move(abandoned)));
}

}  // namespace quib::platform
