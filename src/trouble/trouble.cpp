#include "trouble/trouble.hpp"

#include <algorithm>

namespace quib::trouble {
namespace {

// The rules look for plain ASCII words. Under full Unicode lower-casing only two characters outside
// ASCII turn into ASCII letters: KELVIN SIGN becomes "k" and LATIN CAPITAL LETTER I WITH DOT ABOVE
// becomes "i" followed by a combining dot. Every other character either lower-cases within ASCII or
// stays outside it, where no rule can match it; so this copy matches exactly as a fully lower-cased
// one would.
std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {   // U+212A KELVIN SIGN
            out.push_back('k');
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {       // U+0130
            out.append("i\xCC\x87");
            i += 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The number right after the first "Port " of the text, when it is ASCII digits worth at most 65535.
std::optional<std::uint16_t> port_after_word(std::string_view text) {
    const auto at = text.find("Port ");
    if (at == std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + 5; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (value > 65535) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Trouble port_taken(std::string_view text, std::span<const std::uint16_t> ports_in_use) {
    Trouble t{"That port is taken", "", std::nullopt, false};
    if (contains(text, "--port")) {
        if (const auto port = port_after_word(text); port && *port < 65535) {
            t.offer_port = first_free_port(static_cast<std::uint16_t>(*port + 1), ports_in_use);
        }
    } else {
        t.also = "Something else on this computer is listening there, and this app declares one port and "
                 "reads no setting for another. Stop whatever has the port, or ask its author to let the "
                 "port be moved.";
    }
    return t;
}

}  // namespace

std::optional<std::uint16_t> first_free_port(std::uint16_t first, std::span<const std::uint16_t> ports_in_use) {
    for (std::uint32_t port = first; port <= 65535; ++port) {
        if (std::ranges::find(ports_in_use, port) == ports_in_use.end()) return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

Trouble fallback_trouble() { return Trouble{"That did not work", "", std::nullopt, false}; }

Trouble explain_trouble(std::string_view message, std::span<const std::uint16_t> ports_in_use) {
    const std::string lower = lower_for_matching(message);
    if (contains(lower, "checksum mismatch") || contains(lower, "size does not match")) {
        return Trouble{"The download did not match the catalog",
                       "Nothing was unpacked and nothing on this computer changed. A download can arrive "
                       "damaged, so it is worth trying once more.",
                       std::nullopt, false};
    }
    if (contains(lower, "already in use")) return port_taken(message, ports_in_use);
    if (contains(lower, "timed out waiting for readiness") || contains(lower, "exited") ||
        contains(lower, "quib.log")) {
        return Trouble{"It started and then stopped",
                       "The last lines it wrote are below. They are the app's own words, not the quib's.",
                       std::nullopt, true};
    }
    if (contains(lower, "took longer than")) {
        return Trouble{"That took too long",
                       "It was stopped rather than left running. An install stages everything before it "
                       "touches what is already there, so nothing is half done.",
                       std::nullopt, false};
    }
    if (contains(lower, "no device is configured") || contains(lower, "no kemro is on file")) {
        return Trouble{"There is no Kemro on file", "Settings, Your Kemro, and paste the key KemroOS shows.",
                       std::nullopt, false};
    }
    return fallback_trouble();
}

nlohmann::json trouble_json(const Trouble& trouble) {
    nlohmann::json out = nlohmann::json::object();
    out["head"] = trouble.head;
    out["also"] = trouble.also;
    out["offerPort"] = trouble.offer_port ? nlohmann::json(*trouble.offer_port) : nlohmann::json(nullptr);
    out["offerLog"] = trouble.offer_log;
    return out;
}

}  // namespace quib::trouble
