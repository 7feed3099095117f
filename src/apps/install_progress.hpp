#pragma once
// How the engine's progress lines during an install or update are read: each line of its error
// stream either names a phase of the job (and becomes one `install:step` event for the page's
// progress bar) or is only commentary. Pure: no processes, no events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quib::apps {

// The payload of one `install:step` event.
struct InstallStep {
    std::optional<std::uint64_t> bytes;   // the size of a "Downloading " line; none otherwise
    double fraction = 0;                  // fixed by the phase
    std::string id;                       // the app id exactly as the command was given it
    std::string line;                     // the engine's line, white space trimmed at both ends
    std::string phase;                    // "resolving", "downloading", "verified", "unpacking", "ready"

    bool operator==(const InstallStep&) const = default;
};

// The step a line (as read, without its line end; valid UTF-8) stands for, or none when the line
// names no phase.
std::optional<InstallStep> read_install_step(std::string_view id, std::string_view line);

// The size a trimmed "Downloading {number} {unit} ..." line announces, in bytes: KB, MB and GB are
// powers of 1000; "byte" and "bytes" count one. None when the line is not of that form.
std::optional<std::uint64_t> read_download_bytes(std::string_view trimmed_line);

// {"bytes", "fraction", "id", "line", "phase"}, keys in ascending order; a missing size is null.
nlohmann::ordered_json install_step_json(const InstallStep& step);

}  // namespace quib::apps
