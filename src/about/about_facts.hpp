#pragma once
// What the About window tells: the launcher's version, the day that version was released, its
// licence and the eight addresses its page may open. Computed afresh from compiled-in constants on
// every call; nothing is read from a file.

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quib::about {

struct AboutInfo {
    std::string version;
    std::optional<std::string> released;   // in words; nothing when the changelog gives no date
    std::string license;
    std::array<std::string, 8> links;
};

AboutInfo about_facts();

// {"version", "released", "license", "links"}, in that order; "released" is null when there is none.
nlohmann::ordered_json about_info_json(const AboutInfo& info);

}  // namespace quib::about
