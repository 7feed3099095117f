/*
 * Decides which page messages may be answered and prepares the script and secret that those
 * messages depend on.
 */
#include "platform/bridge_policy.hpp"

#include <array>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/assets.hpp"

namespace quib::platform {

bool window_has_bridge(std::string_view label) { return label == "main" || label == "about"; }

bool bridge_call_allowed(std::string_view label, std::string_view view_uri, std::string_view given_secret,
                         std::string_view secret) {
    // An empty secret refuses everything; otherwise a message without a secret, which reads as
    // empty, would match it.
    return window_has_bridge(label) && is_own_scheme(view_uri) && !secret.empty() && given_secret == secret;
}

std::string not_found_error(std::string_view command) {
    return "There is no command named " + std::string(command) + ".";
}

std::string wrap_bridge_script(std::string_view bridge_script, std::string_view secret) {
    // The line break keeps a line comment at the script's end from swallowing the closing
    // parenthesis. Dumping the secret as JSON makes it a quoted, escaped string literal.
    return "(" + std::string(bridge_script) + "\n)(" + nlohmann::json(std::string(secret)).dump() + ", " +
           std::to_string(kMostArgumentsBytes) + ");\n";
}

std::string make_bridge_secret() {
    std::random_device device;   // reads the kernel's random source
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Eight hex digits and the terminating NUL. Zero padding keeps the length fixed: 0x2a
        // gives "0000002a".
        std::array<char, 9> part{};
        std::snprintf(part.data(), part.size(), "%08x", static_cast<unsigned>(device()));
        out += part.data();
    }
    return out;
}

}  // namespace quib::platform
