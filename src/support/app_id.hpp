#pragma once
// What each command accepts as an app id. The rules are not one rule on purpose: an id that only
// names a file on the site may be looser than one that reaches the engine's command line, and an
// id that names a folder on disk is judged by what could lead out of that folder. Each rule has
// its one home here, side by side, so that the differences stay visible; a command that refuses
// an id answers "{id} is not an app id." itself.

#include <string_view>

namespace quib::support {

// Ids handed to the engine (quib_install, quib_update, quib_start, quib_stop, quib_remove, open_app
// and the tray's jobs, all through the engine's verbs) and the id an install link names, which
// the page goes on to install. Non-empty, only "a"-"z", "0"-"9" and "-", and not beginning with
// "-", which the engine's command line would read as an option.
bool is_engine_app_id(std::string_view id);

// Ids of catalogue manifests (quib_manifest, and the ids social_counts asks the site about).
// Non-empty and only "a"-"z", "0"-"9" and "-". Unlike an engine id, a leading "-" passes: the id
// only names a file on the site, "{origin}/manifests/{id}.json", and never reaches a command line.
bool is_manifest_app_id(std::string_view id);

// Ids put into the site's social paths together with the user's token (quib_social,
// quib_seed_toggle, quib_comment). A lower-case letter first, then "a"-"z", "0"-"9" and "-".
// Stricter than the catalogue's own ids: nothing that begins with a digit or "-" goes to the site
// with the token.
bool is_social_app_id(std::string_view id);

// Ids that name a folder of the apps folder whose log is read (quib_log). Not dots alone, and no
// "/", ":", "\", ".." or control character (C0, DEL, C1). The empty id passes: it names the apps
// folder itself, whose own quib.log is read. The id only picks a folder there, so the rule is about
// the path staying inside the apps folder, not about how ids are spelt: upper case, "_" and
// non-ASCII pass, unlike in every rule above.
bool is_log_folder_app_id(std::string_view id);

}  // namespace quib::support
