// What engine runs leave in the launcher once they have answered. Two figures, printed only:
//  - 20 runs at once whose engine answers and exits but leaves a process holding both outputs open:
//    threads and open descriptors before, once every run has answered, and once the leftovers are gone;
//  - 24 runs whose answers are 20 to 50 MB, six at a time as the blocking pool runs them: resident
//    memory before, after the runs, and after one more explicit trim of the allocator.

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLeftoverRuns = 20;
constexpr int kLargeRuns = 24;
constexpr int kLargeAtOnce = 6;

// The engine: "leftover DIR" answers at once and leaves a process holding its outputs for 600 s (its
// id in DIR/leftover-$$); "large BYTES" answers with one JSON string of that many letters.
constexpr const char* kEngine = R"(#!/bin/sh
case "$4" in
leftover)
    sleep 600 &
    echo $! > "$5/leftover-$$"
    printf '{"ok": true}\n' ;;
large)
    printf '"'
    head -c "$5" /dev/zero | tr '\0' 'a'
    printf '"\n' ;;
esac
)";

long status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count - 1;   // the listing's own
}

void print_counts(const char* when) {
    std::printf("  %-28s threads %4ld   open descriptors %4ld\n", when, status_field("Threads"), open_descriptors());
}

double megabytes(long kilobytes) { return static_cast<double>(kilobytes) / 1024.0; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void leftovers(const quib::engine::EngineConfig& config, const std::filesystem::path& home) {
    std::printf("%d runs at once, each leaving a process that holds its outputs\n", kLeftoverRuns);
    print_counts("before:");
    std::atomic<int> answered = 0;
    const auto start = Clock::now();
    {
        std::vector<std::jthread> runs;
        for (int i = 0; i < kLeftoverRuns; ++i) {
            runs.emplace_back([&] {
                auto answer = quib::engine::run_engine(config, {"leftover", home.string()}, 60);
                if (answer && answer->value("ok", false)) ++answered;
            });
        }
    }
    std::printf("  every run answered after %.1f s; %d of %d with the engine's answer\n", seconds_since(start),
                answered.load(), kLeftoverRuns);
    print_counts("after the runs:");
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        if (!entry.path().filename().string().starts_with("leftover-")) continue;
        std::ifstream in(entry.path());
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);   // ours to reap: this process is their subreaper
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // room for readers that waited on them
    print_counts("after the leftovers ended:");
}

void large_outputs(const quib::engine::EngineConfig& config) {
    std::printf("%d runs answering 20 to 50 MB, %d at a time\n", kLargeRuns, kLargeAtOnce);
    std::printf("  before:                      resident %7.1f MB\n", megabytes(status_field("VmRSS")));
    std::atomic<int> answered = 0;
    std::atomic<long> peak = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kLargeRuns / kLargeAtOnce; ++round) {
        std::vector<std::jthread> runs;
        for (int i = 0; i < kLargeAtOnce; ++i) {
            const int n = round * kLargeAtOnce + i;
            const long bytes = 20'000'000L + 30'000'000L * n / (kLargeRuns - 1);
            runs.emplace_back([&, bytes] {
                auto answer = quib::engine::run_engine(config, {"large", std::to_string(bytes)}, 120);
                if (answer && answer->is_string() && answer->get_ref<const std::string&>().size() == std::size_t(bytes)) {
                    ++answered;
                }
                long now = status_field("VmRSS");
                for (long seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
                }
            });   // the answer is handed on and dropped, as a command does once the page has it
        }
    }
    std::printf("  %d of %d answered in full, in %.1f s; highest resident while answering %.1f MB\n",
                answered.load(), kLargeRuns, seconds_since(start), megabytes(peak.load()));
    std::printf("  after the runs:              resident %7.1f MB\n", megabytes(status_field("VmRSS")));
    ::malloc_trim(0);
    std::printf("  after one more trim:         resident %7.1f MB\n", megabytes(status_field("VmRSS")));
}

}  // namespace

int main() {
    // The leftovers become this process's children when their engine ends, so it can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path home = pattern;
    const auto script = home / "python3.11";
    std::ofstream(script) << kEngine;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    quib::engine::EngineConfig config;
    config.python_path = script;
    config.home = home.string();

    leftovers(config, home);
    large_outputs(config);
    std::filesystem::remove_all(home);
    return 0;
}
