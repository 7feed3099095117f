#pragma once
// The windowed part of the launcher: everything that needs GTK and WebKit (the application, its
// windows, the commands), built as a shared library that lies beside the program. The program opens
// it only once it knows that it is not a second start to be handed over: binding the libraries GTK
// and WebKit bring is most of what a start costs before it can find another launcher running.

#include <expected>
#include <filesystem>
#include <string>

// The windowed part's one entry: runs the launcher as the program would have run it, with the
// program's own arguments, and returns its exit status (most of its ends leave the process at once).
// A C function, so that it can be looked up by name; it lets no exception out.
extern "C" int quib_windowed_main(int argc, char** argv);

namespace quib::entry {

using WindowedMain = decltype(&quib_windowed_main);

// The windowed part's library for the program at `program` (its real path): in the same folder, so
// that an install's version folder, a build folder and an update's new version each carry their own.
std::filesystem::path windowed_library_beside(const std::filesystem::path& program);

// Loads the windowed part beside this process's own program (/proc/self/exe), never from a search
// path, the environment or the working folder; the error says which file and why.
std::expected<WindowedMain, std::string> open_windowed_part();

}  // namespace quib::entry
