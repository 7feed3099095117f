#pragma once
// The launcher's plain-language reading of a failure: a heading, a further sentence and what the
// page may offer next. Decided here, by fixed substring rules over the failure text, so that the page
// never searches an error message for words.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quib::trouble {

struct Trouble {
    std::string head;                       // a short heading without a closing full stop
    std::string also;                       // put after the message by the page; may be empty
    std::optional<std::uint16_t> offer_port; // a port to offer for starting the app again
    bool offer_log = false;                   // whether to offer the app's log

    bool operator==(const Trouble&) const = default;
};

// Pure: looks only at the text and always gives a Trouble. `ports_in_use` are the ports running apps
// answer on: a port offered for another start is the next one after the taken port that none of them
// holds, so the offer never sends the user into another running app.
Trouble explain_trouble(std::string_view message, std::span<const std::uint16_t> ports_in_use = {});

// `first` when no running app holds it, else the next port after it that none holds; none when every
// one up to 65535 is held.
std::optional<std::uint16_t> first_free_port(std::uint16_t first, std::span<const std::uint16_t> ports_in_use);

// "That did not work", nothing further, no offers.
Trouble fallback_trouble();

// {"also", "head", "offerLog", "offerPort"}: keys in ascending order, offerPort a number or null.
nlohmann::json trouble_json(const Trouble& trouble);

}  // namespace quib::trouble
