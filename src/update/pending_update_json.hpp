#pragma once
// The found update as the pages see it, and the rule that decides whether it is offered.

#include <optional>
#include <string>

#include "core/pending_update.hpp"
#include "platform/app.hpp"

namespace quib::update {

// {"version": text, "notes": text or null, "date": text or null}, in that order: the payload of
// update:ready and the answer of update_pending and update_look.
platform::Json pending_update_json(const core::PendingUpdate& update);
// The same, or null for none.
platform::Json pending_update_json(const std::optional<core::PendingUpdate>& update);

// An update is offered when its version, trimmed of white space, is not empty and differs (byte for
// byte, after the same trimming) from the version the user dismissed, if any.
bool is_offered(const core::PendingUpdate& update, const std::optional<std::string>& dismissed);

// Whether `dismissed` names this very version (both trimmed, the version not empty).
bool dismisses(const std::optional<std::string>& dismissed, const core::PendingUpdate& update);

}  // namespace quib::update
