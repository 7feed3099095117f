/*
 * Reads the file, checks it as UTF-8 and passes it to parse_stamp, turning each failure into a
 * default Stamp.
 */
#include "core/stamp.hpp"

#include "support/files.hpp"
#include "support/utf8.hpp"

namespace quib::core {

Stamp read_stamp(const std::filesystem::path& file) {
    const auto text = support::read_small_file(file);
    if (!text || !support::is_valid_utf8(*text)) return {};
    auto stamp = parse_stamp(*text);
    if (!stamp) return {};
    return std::move(*stamp);
}

}  // namespace quib::core
