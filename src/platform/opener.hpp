#pragma once
// The opener: web addresses go to the user's browser, files are revealed in the file manager.
// Main thread; neither waits for the program it starts, and revealing never waits on the bus.
// Neither of the two ways to open a web address waits while the desktop finds and starts the
// browser: that is left to a worker, one address after another.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace quib::platform {

// What came of asking the desktop to show something: nothing, or its description of why it would not.
using Opened = std::expected<void, std::string>;

// Hands `url` to the desktop's default program for it, as open_url_async does, and calls `done` on
// the main thread with what came of it.
void open_url_then(const std::string& url, std::move_only_function<void(Opened)> done);

// Hands `url` to the desktop's default program for it without waiting for that program to be found
// or started; addresses handed over together are opened in the order given. When the desktop later
// says it could not open the address, `on_failure` gets its description, on the main thread.
void open_url_async(const std::string& url, std::function<void(const std::string&)> on_failure);

// Asks the desktop's file manager (FileManager1 on the session bus) to show `file` selected, or,
// when no file manager answers there, opens the folder that holds it with the desktop's program
// for folders. Returns at once, never waiting on the bus; `done` gets what came of it on the main
// thread, once the desktop has said whether either way showed the file (at once when the path
// gives no file address).
void reveal_in_file_manager(const std::filesystem::path& file, std::move_only_function<void(Opened)> done);

}  // namespace quib::platform
