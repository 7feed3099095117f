#pragma once
// The one failure record of every engine-backed command: the failure in words, the engine's
// error-stream lines of the failed run, and the Trouble that explains the words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trouble/trouble.hpp"

namespace quib::trouble {

struct EngineError {
    std::string message;
    std::vector<std::string> commentary;   // empty unless the engine ran to its end
    // Always explain_trouble(message) of the message as it was made: a secret later hidden in the
    // words (the device key) never changes the heading or the offers.
    Trouble trouble;

    // Every producer makes its record this way; nobody sets a Trouble of their own.
    EngineError(std::string message_, std::vector<std::string> commentary_ = {})
        : message(std::move(message_)), commentary(std::move(commentary_)), trouble(explain_trouble(message)) {}

    // Moves the port the trouble offers past the ports running apps answer on, so that the offer is
    // none of theirs. The offer is moved, not the message read again: by now a secret may be hidden
    // in the words, and it must not change what is offered.
    void skip_ports_in_use(std::span<const std::uint16_t> ports_in_use) {
        if (trouble.offer_port) trouble.offer_port = first_free_port(*trouble.offer_port, ports_in_use);
    }

    // The display form: the message, nothing else.
    const std::string& display() const { return message; }

    bool operator==(const EngineError&) const = default;
};

// The runner's own failures (their commentary is always empty).
EngineError could_not_start(std::string_view reason);      // "The quib could not be started: {}."
EngineError could_not_wait(std::string_view reason);       // "The quib could not be waited for: {}."
EngineError took_too_long(std::uint64_t limit_seconds);     // the time-limit sentence
EngineError could_not_hand_key(std::string_view reason);   // "The key could not be handed to the quib: {}."
// A job the async runtime dropped before it answered: "The launcher lost track of that job: {}."
EngineError lost_track_of_job(std::string_view description);

// {"commentary", "message", "trouble"}, keys in ascending order. Should the record hold text that
// cannot be written as JSON, the value is a JSON string with the writer's reason instead.
nlohmann::json engine_error_json(EngineError error);

// The record form for debugging: one line, or one field a line when `alternate`.
std::string debug_form(const EngineError& error, bool alternate = false);

}  // namespace quib::trouble
