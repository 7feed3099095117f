#pragma once
// The opener: web addresses go to the user's browser, files are revealed in the file manager.
// Main thread; neither waits for the program it starts.

#include <expected>
#include <filesystem>
#include <string>

namespace quib::platform {

std::expected<void, std::string> open_url(const std::string& url);
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace quib::platform
