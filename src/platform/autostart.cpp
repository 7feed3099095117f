/*
 * Turns starting at login on and off by writing or removing one desktop entry file. The launcher
 * registers its entry once, and each later request copies that entry and works on the file it
 * names. Both directions derive the path from the folder and the entry's id, so an entry can only
 * be removed under the id it was written with. Failures come back as text.
 */
#include "platform/autostart.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/desktop_entry.hpp"
#include "support/files.hpp"

namespace quib::platform {
namespace {

std::filesystem::path entry_path(const std::filesystem::path& folder, const AutostartEntry& entry) {
    return folder / (entry.id + ".desktop");
}

struct Registered {
    std::mutex lock;
    std::optional<AutostartEntry> entry;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Registered& registered() {
    static Registered r;
    return r;
}

}  // namespace

std::expected<std::filesystem::path, std::string> autostart_folder() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks, and
    // HOME is tried instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "autostart";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "autostart";
    return std::unexpected("neither XDG_CONFIG_HOME nor HOME names a folder");
}

std::string desktop_entry_text(const AutostartEntry& entry) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escape_desktop_string(entry.name) + "\n";
    // The order matters: argument quoting comes first, then the string escapes double its
    // backslashes. The path /opt/a$b becomes "/opt/a\$b" and is stored as "/opt/a\\$b", quotes
    // included.
    text += "Exec=" + escape_desktop_string(quote_exec_argument(entry.program.string())) + "\n";
    text += "Terminal=false\n";
    text += "StartupNotify=false\n";
    return text;
}

std::expected<void, std::string> enable_login_entry(const AutostartEntry& entry) {
    const auto folder = autostart_folder();
    if (!folder) return std::unexpected(folder.error());
    return support::write_file_atomically(entry_path(*folder, entry), desktop_entry_text(entry), 0644);
}

std::expected<void, std::string> disable_login_entry(const AutostartEntry& entry) {
    const auto folder = autostart_folder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    // A missing file leaves ec clear, so disabling twice succeeds.
    std::filesystem::remove(entry_path(*folder, entry), ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

void register_autostart(AutostartEntry entry) {
    auto& r = registered();
    std::scoped_lock lock(r.lock);
    r.entry = std::move(entry);
}

std::expected<void, std::string> set_autostart(bool enabled) {
    std::optional<AutostartEntry> entry;
    {
        auto& r = registered();
        std::scoped_lock lock(r.lock);
        // Copied under the lock so that the file work below runs without holding it.
        entry = r.entry;
    }
    if (!entry) return std::unexpected("the login-autostart facility is not registered");
    return enabled ? enable_login_entry(*entry) : disable_login_entry(*entry);
}

}  // namespace quib::platform
