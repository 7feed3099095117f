// What one engine run costs beyond the engine itself: run_engine on a trivial engine script against
// spawning and waiting for the same script directly (the floor), median of 20 each. Prints figures.

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/runner.hpp"

// Times two routes to the same stub script within each round, so a slow spell of the machine tends
// to touch both: first spawn_and_wait, then run_engine. main writes the stub into a new temporary
// directory before the loop, and the loop fills two lists of milliseconds that median_ms reduces.
// A failed run ends the program with 1 before a figure is printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20;

// Takes its own copy, so sorting leaves the caller's order alone. The count must be even and not
// zero: 20 samples average the sorted entries 9 and 10.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
}

// The floor: the same program, the same arguments, output thrown away, waited for at once.
bool spawn_and_wait(const std::filesystem::path& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; error output still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-m"), const_cast<char*>("quib.quib"),
                    const_cast<char*>("--no-update-check"), const_cast<char*>("status"),
                    const_cast<char*>("--json"), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number, so rc is tested and not errno.
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-bench-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the path is read from pattern only afterwards.
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path home = pattern;
    const auto script = home / "python3.11";
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // still open for writing.
    std::ofstream(script) << "#!/bin/sh\nprintf '{\"running\": []}\\n'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    quib::engine::EngineConfig config;
    config.python_path = script;
    config.home = home.string();

    std::vector<double> floor, runs;
    for (int i = 0; i < kRounds; ++i) {
        auto start = Clock::now();
        if (!spawn_and_wait(script)) return 1;
        floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        start = Clock::now();
        auto answer = quib::engine::run_engine(config, {"status"}, 60);
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!answer) {
            std::fprintf(stderr, "run failed: %s\n", answer.error().message.c_str());
            return 1;
        }
    }
    const double f = median_ms(floor), r = median_ms(runs);
    std::printf("engine run overhead (median of %d)\n", kRounds);
    std::printf("  spawn and wait (floor): %8.2f ms\n", f);
    std::printf("  run_engine:             %8.2f ms\n", r);
    // A floor of 2 ms and runs of 3 ms print 1.00 ms and 1.50x.
    std::printf("  overhead:               %8.2f ms  (%.2fx the floor)\n", r - f, r / f);
    std::filesystem::remove_all(home);
    return 0;
}
