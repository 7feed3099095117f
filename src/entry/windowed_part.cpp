#include "entry/windowed_part.hpp"

#include <dlfcn.h>

#include <system_error>

namespace quib::entry {

std::filesystem::path windowed_library_beside(const std::filesystem::path& program) {
    return program.parent_path() / QUIB_WINDOWED_LIBRARY;
}

std::expected<WindowedMain, std::string> open_windowed_part() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return std::unexpected("the folder of the running program could not be found: " + error.message());
    }
    const auto library = windowed_library_beside(program);
    // Global, as if the program itself had linked it: GTK looks some of its own types up by name
    // among the process's global symbols. Bound lazily, as a program's libraries are. The library is
    // never closed: the launcher runs from it until the process ends.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(library.string() + " could not be loaded: " + (why ? why : "unknown error"));
    }
    void* entry = ::dlsym(handle, "quib_windowed_main");
    if (!entry) return std::unexpected(library.string() + " has no entry quib_windowed_main");
    return reinterpret_cast<WindowedMain>(entry);
}

}  // namespace quib::entry
