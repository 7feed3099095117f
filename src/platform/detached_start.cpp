/*
 * Starts a program in its own session through posix_spawn and returns without waiting for it to
 * end.
 */
#include "platform/detached_start.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace quib::platform {

std::expected<void, std::string> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.push_back(program.string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings in words, so words must be complete before this loop and stay
    // unchanged until the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // A session of its own: what ends this process's group (a terminal closing) does not end it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Descriptors 0 to 2 stay open for the new program; those from 3 up are closed in the child
    // only.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // The path is used as given, without a PATH search. Errors come back as the return value, not
    // through errno.
    const int rc = ::posix_spawn(&pid, words.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    return {};
}

}  // namespace quib::platform
