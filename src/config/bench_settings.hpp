#pragma once
// Settings that only benchmarks use, read from the environment at start. Each one changes nothing a
// user relies on, and only test and demo builds read them: a release build never has any.

#include <optional>
#include <string_view>

namespace quib::config {

// The environment variable through which a benchmark asks for a faster status poll of the main page,
// in milliseconds: an endurance run of half an hour then stands for many hours of use.
inline constexpr std::string_view bench_poll_variable = "QUIB_BENCH_POLL_MS";

// The fastest poll a benchmark may ask for.
inline constexpr int bench_poll_fastest_ms = 100;

// The poll interval that `value` (the variable's text, or none) asks for: a whole number of
// milliseconds, bench_poll_fastest_ms or more, and nothing else around it. None when it is not
// that, or when `test_build` is false.
std::optional<int> read_bench_poll_ms(const char* value, bool test_build);

// The poll interval this start was asked for, read from the environment once.
std::optional<int> bench_poll_ms();

// Whether this build reads the benchmarks' switches at all: test and demo builds.
bool bench_switches_read();

}  // namespace quib::config
