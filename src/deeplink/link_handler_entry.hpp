#pragma once
// The desktop entry through which the desktop hands "kemroquib" links to the launcher: the file
// "quib.kemroapp.launcher.desktop" in the user's applications folder, made by the install script
// (scripts/install.sh) together with the rest of the per-user install:
//
//   <data>/kemroapp-quib/<version>/     the program, its runtime/ and its icons/
//   <data>/kemroapp-quib/current        a link to the version in use
//   <data>/applications/<id>.desktop    this entry; its Exec starts <data>/kemroapp-quib/current/<program>
//
// (<data> is $XDG_DATA_HOME, or ~/.local/share.) A launcher of that install checks the entry when it
// starts and writes it again when it is missing, starts something else than the install's program
// or does not declare the scheme. A launcher started from anywhere else (a build folder, a package) leaves the
// desktop alone: it has no entry of its own to look after.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.hpp"

namespace quib::platform { class App; }

namespace quib::deeplink {

// The folder of the per-user install inside the user's data folder.
inline constexpr std::string_view kInstallFolder = "kemroapp-quib";

// $XDG_DATA_HOME when it names an absolute folder, else $HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> user_data_folder();

// The entry's text: an application named after the program that starts `program` with the link as
// its one argument and takes the links of `scheme`.
std::string link_handler_entry_text(const platform::AppIdentity& identity, std::string_view scheme,
                                    const std::filesystem::path& program);

// Whether the entry's `text` hands links of `scheme` to `program`: its Exec is the one written above
// (the program, quoted, then the link) and its MimeType declares the scheme. Other keys may differ.
bool entry_hands_links_to(std::string_view text, std::string_view scheme, const std::filesystem::path& program);

enum class EntryCheck {
    left_alone,      // the running program is not one of the install in `data`, or that install has
                     // no version in use: nothing was looked at
    kept,            // the entry was right
    written,         // the entry was missing or wrong and has been written
};

// The check made at start for the program running from `running` (its real path, as the system gives
// it for this process), with `data` the user's data folder. The error is the file system's, when the entry could not be written.
std::expected<EntryCheck, std::string> keep_link_handler_entry(const platform::AppIdentity& identity,
                                                               std::string_view scheme,
                                                               const std::filesystem::path& data,
                                                               const std::filesystem::path& running);

// The same for this process, on the blocking pool so the GTK thread never waits for the disk. A
// failure to write is reported on standard error; nothing else is said.
void keep_desktop_entry(platform::App& app);

}  // namespace quib::deeplink
