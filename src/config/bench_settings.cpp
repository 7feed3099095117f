/*
 * Reads a benchmark's poll interval from the environment and turns unusable text into none.
 */
#include "config/bench_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "config/build_settings.hpp"

namespace quib::config {

std::optional<int> read_bench_poll_ms(const char* value, bool test_build) {
    if (!test_build || !value) return std::nullopt;
    const std::string_view text(value);
    int ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // from_chars stops at the first character that is no digit, so "250ms" is refused for its
    // rest, "99" for being too small; "100" passes.
    if (error != std::errc() || end != text.data() + text.size() || ms < bench_poll_fastest_ms) return std::nullopt;
    return ms;
}

bool bench_switches_read() { return build::test_build; }

std::optional<int> bench_poll_ms() {
    // Set on the first call; later changes to the variable go unseen.
    static const std::optional<int> asked =
        read_bench_poll_ms(std::getenv(std::string(bench_poll_variable).c_str()), build::test_build);
    return asked;
}

}  // namespace quib::config
