#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "apps/install_progress.hpp"

namespace quib::apps {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

struct StepCase {
    std::string line;                      // as the engine printed it, without its line end
    std::optional<std::string> phase;      // none: no event
    std::string trimmed;                   // the event's line
    std::optional<std::uint64_t> bytes;
};

TEST(InstallProgress, PhasesAndEdgeLines) {
    const std::vector<StepCase> cases{
        {"Looking up hello", "resolving", "Looking up hello", std::nullopt},
        {"Looking up weather-desk in the catalog at http://x", "resolving", "Looking up weather-desk in the catalog at http://x", std::nullopt},
        {"Looking up", std::nullopt, "", std::nullopt},
        {"Looking up   ", std::nullopt, "", std::nullopt},
        {"looking up hello", std::nullopt, "", std::nullopt},
        {"  Downloading 2 MB  ", "downloading", "Downloading 2 MB", 2000000},
        {"Downloading 12.5 MB", "downloading", "Downloading 12.5 MB", 12500000},
        {"Downloading 3 KB, nearly done", "downloading", "Downloading 3 KB, nearly done", 3000},
        {"Downloading 700 kB", "downloading", "Downloading 700 kB", std::nullopt},
        {"Downloading 2 MiB", "downloading", "Downloading 2 MiB", std::nullopt},
        {"Downloading everything", "downloading", "Downloading everything", std::nullopt},
        {"Downloading", std::nullopt, "", std::nullopt},
        {"Downloading ", std::nullopt, "", std::nullopt},
        {"The download matches the checksum.", "verified", "The download matches the checksum.", std::nullopt},
        {"The download matches the checksum", "verified", "The download matches the checksum", std::nullopt},
        {"The download matches", std::nullopt, "", std::nullopt},
        {"Unpacking Weather Desk 1.0 into /tmp/x", "unpacking", "Unpacking Weather Desk 1.0 into /tmp/x", std::nullopt},
        {"Unpacking", std::nullopt, "", std::nullopt},
        {"Ready", "ready", "Ready", std::nullopt},
        {"Ready. Open it from the card.", "ready", "Ready. Open it from the card.", std::nullopt},
        {"\t Ready \r", "ready", "Ready", std::nullopt},
        {"\u00a0Ready\u3000", "ready", "Ready", std::nullopt},
        {"Ready!", std::nullopt, "", std::nullopt},
        {"Readying", std::nullopt, "", std::nullopt},
        {"ready", std::nullopt, "", std::nullopt},
        {"", std::nullopt, "", std::nullopt},
        {"   ", std::nullopt, "", std::nullopt},
        {"Traceback (most recent call last):", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto step = read_install_step("weather-desk", c.line);
        ASSERT_EQ(step.has_value(), c.phase.has_value()) << "[" << c.line << "]";
        if (!step) continue;
        EXPECT_EQ(step->phase, *c.phase) << c.line;
        EXPECT_EQ(step->line, c.trimmed) << c.line;
        EXPECT_EQ(step->bytes, c.bytes) << c.line;
        EXPECT_EQ(step->id, "weather-desk");
    }
}

TEST(InstallProgress, FractionsAreFixedByPhaseAndWidenedFromSinglePrecision) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Looking up a", "0.05000000074505806"},
        {"Downloading 1 KB", "0.15000000596046448"},
        {"Downloading 900 MB", "0.15000000596046448"},
        {"The download matches the checksum.", "0.800000011920929"},
        {"Unpacking a", "0.8500000238418579"},
        {"Ready", "1.0"},
    };
    for (const auto& [line, fraction] : cases) {
        const auto step = read_install_step("a", line);
        ASSERT_TRUE(step) << line;
        EXPECT_EQ(nlohmann::ordered_json(step->fraction).dump(), fraction) << line;
    }
}

TEST(InstallProgress, DownloadSizesUnitsAndSaturation) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
        {"Downloading 1 byte", 1},
        {"Downloading 5 bytes.", 5},
        {"Downloading 1.9 KB of Weather Desk 1.0", 1900},
        {"Downloading 1.0009 KB", 1000},   // toward zero
        {"Downloading 2 GB", 2000000000},
        {"Downloading 2 MB.,.", 2000000},
        {"Downloading 2 ,", std::nullopt},
        {"Downloading 2", std::nullopt},
        {"Downloading 2 Mb", std::nullopt},
        {"Downloading 2 mb", std::nullopt},
        {"Downloading 2 MB", 2000000},
        {"Downloading  \t 2 \u2003 MB", 2000000},   // runs of Unicode white space
        {"Downloading +2 KB", 2000},
        {"Downloading .5 KB", 500},
        {"Downloading 5. KB", 5000},
        {"Downloading 2e3 bytes", 2000},
        {"Downloading 2E+1 KB", 20000},
        {"Downloading 1,5 MB", std::nullopt},
        {"Downloading 0x10 KB", std::nullopt},
        {"Downloading inf KB", std::nullopt},
        {"Downloading . KB", std::nullopt},
        {"Downloading 1e KB", std::nullopt},
        {"Downloading -5 MB", 0},
        {"Downloading -1e400 MB", 0},
        {"Downloading 1e-400 MB", 0},
        {"Downloading 0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000001 MB", 0},
        {"Downloading 18446744073709551615 bytes", kMax},
        {"Downloading 18446744073 GB", 18446744072999999488u},   // the nearest double, toward zero
        {"Downloading 18446744074 GB", kMax},
        {"Downloading 1e30 GB", kMax},
        {"Downloading 1e400 KB", kMax},
        {"Looking up 2 MB", std::nullopt},
    };
    for (const auto& [line, bytes] : cases) {
        EXPECT_EQ(read_download_bytes(line), bytes) << line;
    }
}

TEST(InstallProgress, PayloadKeysInAscendingOrder) {
    const auto step = read_install_step("weather-desk", "  Downloading 2 MB  ");
    ASSERT_TRUE(step);
    EXPECT_EQ(install_step_json(*step).dump(),
              R"({"bytes":2000000,"fraction":0.15000000596046448,"id":"weather-desk","line":"Downloading 2 MB","phase":"downloading"})");
    const auto ready = read_install_step("Odd Id", "Ready.");
    ASSERT_TRUE(ready);
    EXPECT_EQ(install_step_json(*ready).dump(),
              R"({"bytes":null,"fraction":1.0,"id":"Odd Id","line":"Ready.","phase":"ready"})");
}

}  // namespace
}  // namespace quib::apps
