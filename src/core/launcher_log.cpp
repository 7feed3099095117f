/*
 * Adds single lines to launcher.log, opening and closing the file for each one, so no descriptor
 * is held between calls.
 */
#include "core/launcher_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "support/unique_fd.hpp"

namespace quib::core {

std::filesystem::path launcher_log_file(const std::filesystem::path& settings_folder) {
    return settings_folder / "launcher.log";
}

bool append_to_launcher_log(const std::filesystem::path& settings_folder, std::string_view line) {
    std::error_code error;
    std::filesystem::create_directories(settings_folder, error);
    if (error) return false;
    const auto path = launcher_log_file(settings_folder);
    // O_APPEND puts each write at the file's current end, also when another descriptor has the
    // file open.
    support::UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!log) return false;
    std::string text(line);
    text += '\n';
    // A short write counts as a failure: write_down then prints the whole line although part of it
    // is in the log.
    return ::write(log.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void write_down(const std::filesystem::path& settings_folder, std::string_view line) {
    if (append_to_launcher_log(settings_folder, line)) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace quib::core
