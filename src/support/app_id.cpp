#include "support/app_id.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace quib::support {
namespace {

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The characters every id of the catalogue is written in.
bool is_catalogue_id_char(char c) { return is_lower_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

bool only_catalogue_id_chars(std::string_view id) { return std::all_of(id.begin(), id.end(), is_catalogue_id_char); }

}  // namespace

bool is_engine_app_id(std::string_view id) {
    return !id.empty() && id.front() != '-' && only_catalogue_id_chars(id);
}

bool is_manifest_app_id(std::string_view id) { return !id.empty() && only_catalogue_id_chars(id); }

bool is_social_app_id(std::string_view id) {
    return !id.empty() && is_lower_letter(id.front()) && only_catalogue_id_chars(id);
}

bool is_log_folder_app_id(std::string_view id) {
    if (id.empty()) return true;
    // A NUL would end the name where the system reads it ("a\0b" would be "a"); the other control
    // characters name no folder of an app either.
    return id.find_first_not_of('.') != std::string_view::npos && id.find_first_of("/:\\") == std::string_view::npos &&
           id.find("..") == std::string_view::npos && !has_control_character(id);
}

}  // namespace quib::support
