#pragma once
// The device probe: does a Kemro's API answer at a base address, and does it answer without a key?
// One GET of "{base}/models" of the launcher's own, judged by its status alone; the body is never
// read and no key is ever sent. Every outcome is an answer, never an error.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace quib::models {

struct DeviceProbe {
    std::string base;                    // the address probed
    bool found = false;                  // something that behaves like a Kemro's API answered
    std::optional<std::string> detail;   // a sentence for the user when nothing was found
    bool open = false;                   // the model list answered without a key
    bool operator==(const DeviceProbe&) const = default;
};

inline constexpr std::chrono::seconds kProbeTimeLimit{4};

// `base` (else the built-in address) trimmed of white space, with every trailing "/" removed.
std::string probed_base(const std::optional<std::string>& base);

// What a final response's status says.
DeviceProbe judge_probe_status(std::string base, long status);

// "Nothing answered there.": no response, or an address the probe does not ask.
DeviceProbe nothing_answered(std::string base);

// Asks "{base}/models" of an address already through probed_base, within kProbeTimeLimit. Only an
// http or https address is asked; anything else is answered as if nothing had answered there.
// Blocking: run it on the blocking pool.
DeviceProbe probe_device(std::string base);

// {"base", "found", "detail", "open"}, in that order.
nlohmann::ordered_json device_probe_json(const DeviceProbe& probe);

// The page command: argument `base`, a string or null (the built-in address); answers the probe.
void command_device_probe(core::Task task);

}  // namespace quib::models
