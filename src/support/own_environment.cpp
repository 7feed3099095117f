/*
 * Puts settings into the process environment and remembers the names it put there in one set,
 * which every access guards with the same mutex.
 */
#include "support/own_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

namespace quib::support {
namespace {

std::mutex& names_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The transparent std::less<> lets contains() take a string_view without building a string.
std::set<std::string, std::less<>>& names() {
    static std::set<std::string, std::less<>> set;
    return set;
}

}  // namespace

void set_for_launcher_only(const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str()) != nullptr) return;   // the user's own
    // A name that setenv refuses is not recorded.
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) return;
    std::scoped_lock lock(names_mutex());
    names().insert(name);
}

bool is_launcher_only(std::string_view name) {
    std::scoped_lock lock(names_mutex());
    return names().contains(name);
}

std::vector<std::string> launcher_only_names() {
    std::scoped_lock lock(names_mutex());
    return {names().begin(), names().end()};
}

}  // namespace quib::support
