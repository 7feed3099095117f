#pragma once
// launcher.log in the settings folder: where the launcher writes down what went wrong when there is
// nobody to tell (an update check in the background, a save at the exit). The About page opens it.

#include <filesystem>
#include <string_view>

namespace quib::core {

std::filesystem::path launcher_log_file(const std::filesystem::path& settings_folder);

// Appends `line` and a line feed to launcher.log in one write (so lines written at the same time
// never mix), making the folder when it is missing. Whether it was written.
bool append_to_launcher_log(const std::filesystem::path& settings_folder, std::string_view line);

// The same, or, when the log cannot be written, the line on standard error: the words are not lost.
void write_down(const std::filesystem::path& settings_folder, std::string_view line);

}  // namespace quib::core
