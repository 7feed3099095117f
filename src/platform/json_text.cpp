#include "platform/json_text.hpp"

#include <cstdint>
#include <utility>

namespace quib::platform {
namespace {

// The binary subtype that marks prepared text; no answer carries binary data otherwise.
constexpr std::uint64_t kPreparedSubtype = 0x4a534f4e;   // "JSON"

}  // namespace

Json prepared_json(std::string text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPreparedSubtype);
}

std::optional<std::string_view> prepared_text(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kPreparedSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string json_text(const Json& value) {
    if (auto text = prepared_text(value)) return std::string(*text);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string answer_text(bool ok, const Json& value, std::uint64_t after) {
    // Written by hand around the value's own text, so a prepared value is never parsed again.
    std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    if (auto prepared = prepared_text(value)) {
        text.reserve(text.size() + prepared->size() + 32);
        text += *prepared;
    } else {
        text += json_text(value);
    }
    text += R"(,"after":)";
    text += std::to_string(after);
    text += '}';
    return text;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json readable_json(const Json& value) {
    if (auto text = prepared_text(value)) return Json::parse(*text);
    return value;
}

}  // namespace quib::platform
