#pragma once
// Launcher versions as releases are numbered: dotted whole numbers ("0.1.6"), optionally followed by
// a pre-release ("-rc.1") and build metadata ("+20261201"), in the manner of semantic versioning.
// Missing numbers count as zeros, so "1.0" and "1.0.0" are one version; build metadata plays no part
// in the order. The text of a version is also the name of its folder in the install layout, which is
// why nothing but digits, letters, ".", "-" and "+" is accepted, and nothing longer than 64 bytes.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::update {

struct LauncherVersion {
    std::vector<std::uint64_t> numbers;     // trailing zeros dropped
    std::vector<std::string> prerelease;    // its dot-separated identifiers; empty for a release
};

// The version `text` writes, or nothing when it is not one (no white space is trimmed here).
std::optional<LauncherVersion> parse_launcher_version(std::string_view text);

// Semantic-versioning precedence: numbers by value, then a release above any of its pre-releases,
// pre-release identifiers from the left (numeric ones by value and below alphanumeric ones, which
// compare byte by byte; more identifiers rank higher when all before them are equal).
std::strong_ordering compare_versions(const LauncherVersion& a, const LauncherVersion& b);

}  // namespace quib::update
