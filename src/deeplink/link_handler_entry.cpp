/*
 * Keeps the user's desktop entry pointing links at the installed program. keep_desktop_entry finds
 * the data folder and the running program, then leaves the disk work to keep_link_handler_entry on
 * the blocking pool. That check stops early for a program outside the install, keeps a matching
 * entry and otherwise writes a new one. Writer and check build the Exec value and the scheme type
 * with the same helpers, so a change there makes older entries count as wrong and be replaced.
 */
#include "deeplink/link_handler_entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/app_context.hpp"
#include "platform/app.hpp"
#include "platform/desktop_entry.hpp"
#include "support/files.hpp"

namespace quib::deeplink {
namespace {

namespace fs = std::filesystem;

// An entry is a few hundred bytes; anything far larger is not ours and is written over.
constexpr std::size_t kMaxEntryBytes = 64u << 10;

// The desktop puts the link in place of %u; the code stays outside the quotes, where the desktop
// entry rules want it.
std::string exec_value(const fs::path& program) { return platform::quote_exec_argument(program.string()) + " %u"; }

std::string scheme_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

// Compares whole items of the semicolon-separated list, so a longer type that merely begins with
// `wanted` does not match. In "text/html;x-scheme-handler/a;" the first pass removes "text/html;"
// and the second matches. A last item without a semicolon counts too.
bool declares(std::string_view types, std::string_view wanted) {
    while (!types.empty()) {
        const auto end = types.find(';');
        if (types.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        types.remove_prefix(end + 1);
    }
    return false;
}

// Whether `running` is a program of the install in `data`: <data>/kemroapp-quib/<version>/<program>.
bool runs_from_install(const fs::path& data, const fs::path& running) {
    std::error_code ec;
    // Links in the data path are resolved because `running` is already a real path. Two parents
    // up, <data>/kemroapp-quib/1.0/program gives <data>/kemroapp-quib. A missing install folder
    // sets `ec` and answers no.
    const auto install = fs::canonical(data / kInstallFolder, ec);
    return !ec && running.parent_path().parent_path() == install;
}

}  // namespace

std::optional<fs::path> user_data_folder() {
    // A relative XDG_DATA_HOME is ignored, and HOME is tried next.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data);
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

std::string link_handler_entry_text(const platform::AppIdentity& identity, std::string_view scheme,
                                    const fs::path& program) {
    using platform::escape_desktop_string;
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escape_desktop_string(identity.product_name) + "\n";
    text += "Comment=" + escape_desktop_string(identity.description) + "\n";
    // Two layers, in this order: quoting for the command line, then escaping for a string in the
    // entry file.
    text += "Exec=" + escape_desktop_string(exec_value(program)) + "\n";
    text += "Icon=" + escape_desktop_string(identity.identifier) + "\n";
    text += "Terminal=false\n";
    text += "StartupNotify=false\n";
    text += "MimeType=" + escape_desktop_string(scheme_type(scheme)) + ";\n";
    return text;
}

bool entry_hands_links_to(std::string_view text, std::string_view scheme, const fs::path& program) {
    const auto exec = platform::desktop_entry_value(text, "Exec");
    const auto types = platform::desktop_entry_value(text, "MimeType");
    return exec && *exec == exec_value(program) && types && declares(*types, scheme_type(scheme));
}

std::expected<EntryCheck, std::string> keep_link_handler_entry(const platform::AppIdentity& identity,
                                                               std::string_view scheme, const fs::path& data,
                                                               const fs::path& running) {
    if (!runs_from_install(data, running)) return EntryCheck::left_alone;
    // Links go to the version in use, through the link the install keeps to it, so an entry written
    // once stays right when another version becomes the current one.
    const fs::path program = data / kInstallFolder / "current" / identity.package_name;
    std::error_code ec;
    // The test follows `current`, so a dangling link or a missing program leaves the desktop
    // alone.
    if (!fs::is_regular_file(program, ec)) return EntryCheck::left_alone;
    const fs::path entry = data / "applications" / (identity.identifier + ".desktop");
    // An entry that cannot be read falls through to the write, just like a wrong one.
    if (auto text = support::read_small_file(entry, kMaxEntryBytes); text && entry_hands_links_to(*text, scheme, program))
        return EntryCheck::kept;
    if (auto written = support::write_file_atomically(entry, link_handler_entry_text(identity, scheme, program), 0644);
        !written)
        return std::unexpected(written.error());
    return EntryCheck::written;
}

void keep_desktop_entry(platform::App& app) {
    auto data = user_data_folder();
    std::error_code ec;
    // This gives the resolved path, so a start through `current` still shows the version folder
    // that runs_from_install counts on.
    auto running = fs::read_symlink("/proc/self/exe", ec);
    if (!data || ec) return;
    // The task owns its copies, since it may run after this function has returned.
    app.runtime().post_blocking([identity = app.context().identity, data = std::move(*data),
                                 running = std::move(running)] {
        const auto checked = keep_link_handler_entry(identity, config::deep_link_scheme, data, running);
        if (!checked) {
            std::fprintf(stderr, "the desktop entry for %s links could not be written: %s\n",
                         std::string(config::deep_link_scheme).c_str(), checked.error().c_str());
        }
    });
}

}  // namespace quib::deeplink
