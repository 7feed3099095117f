#pragma once
// The login-autostart facility: an XDG autostart entry (a .desktop file in the user's autostart
// folder) that starts the launcher, without arguments, when the user logs in. Plain file work, no
// GTK, so it can be tested without a display.

#include <expected>
#include <filesystem>
#include <string>

namespace quib::platform {

struct AutostartEntry {
    std::string id;                  // the application id; the entry is the file "{id}.desktop"
    std::string name;                // the name shown in the desktop's list of login programs
    std::filesystem::path program;   // what the entry starts
};

// $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else $HOME/.config/autostart.
std::expected<std::filesystem::path, std::string> autostart_folder();

// The entry's text: a desktop entry of type Application whose Exec is the quoted program path.
std::string desktop_entry_text(const AutostartEntry& entry);

// Writes (atomically) or removes the entry in `autostart_folder()`. Removing an entry that is not
// there succeeds.
std::expected<void, std::string> enable_login_entry(const AutostartEntry& entry);
std::expected<void, std::string> disable_login_entry(const AutostartEntry& entry);

// The facility as the launcher uses it: registered once at start with the application's id, name
// and the program the entry starts, then only asked to enable or to disable the entry. Asking
// before registering fails. Any thread.
void register_autostart(AutostartEntry entry);
std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace quib::platform
