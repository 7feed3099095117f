/*
 * Sorts the outcome of reading a whole file into the two members of StartText, and words the
 * refusal of a later save.
 */
#include "core/read_at_start.hpp"

namespace quib::core {

StartText read_start_text(const std::filesystem::path& file) {
    auto text = support::read_whole_file_telling_why(file);
    if (text) return {std::move(*text), std::nullopt};
    // Other faults leave both members empty, like a missing file.
    if (text.error().fault == support::ReadFault::failed) return {std::nullopt, std::move(text.error().reason)};
    return {};
}

std::string left_as_it_is(std::string_view failure, std::string_view file, std::string_view reason) {
    return std::string(failure) + std::string(file) + " could not be read (" + std::string(reason) +
           "), so it was left as it is.";
}

}  // namespace quib::core
