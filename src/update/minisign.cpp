/*
 * Reads minisign key and signature files into fixed-size fields and checks a message against them.
 * The readers only check the form: line count, comment prefixes, decoded lengths and algorithm
 * letters. Whether a signature is genuine is decided by verify_signature alone, which needs both
 * the signature over the message and the one over the trusted comment to hold. The text that
 * signed_version takes a version from is therefore vouched for only after verify_signature has
 * succeeded.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <vector>

#include <sodium.h>

namespace quib::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The buffer has room for each full group of four characters plus one partial group: 56 characters
// give 45 bytes of room for the 42 of a key.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it cannot decode and still
    // reports success. Comparing that pointer with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a small text file: "\n" or "\r\n" end a line, and a last line may lack its end.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Runs sodium_init once, on the first call, and keeps the result; a static local is initialised
// safely even when threads race. The function returns 1 when the library was already started, so
// only a negative result is a failure.
bool ready() {
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

}  // namespace

std::expected<MinisignKey, std::string> read_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // A final line end adds no line, so two lines with or without it pass, but a further blank
    // line makes three and is refused.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected("the key is not a minisign public key");
    const auto bytes = from_base64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is where the
    // copy offsets 2 and 10 come from.
    if (!bytes || bytes->size() != 42) return std::unexpected("the key is not a minisign public key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected("the key is not an Ed25519 key");
    MinisignKey key;
    std::copy_n(bytes->begin() + 2, 8, key.id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

// Base64 is undone twice on this path: here for the whole file, then in read_public_key_file for
// its second line.
std::expected<MinisignKey, std::string> read_public_key(std::string_view base64_of_file) {
    const auto file = from_base64(base64_of_file);
    if (!file) return std::unexpected("the key is not a minisign public key");
    return read_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected("the signature is not a minisign signature");
    const auto head = from_base64(lines[1]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The length must
    // be checked before the fixed-size copies below.
    if (!head || head->size() != 74) return std::unexpected("the signature is not a minisign signature");
    MinisignSignature signature;
    if ((*head)[0] == 'E' && (*head)[1] == 'D') {
        signature.prehashed = true;
    } else if ((*head)[0] == 'E' && (*head)[1] == 'd') {
        signature.prehashed = false;
    } else {
        return std::unexpected("the signature uses an algorithm the launcher does not know");
    }
    std::copy_n(head->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(head->begin() + 10, 64, signature.signature.begin());
    // Kept without its prefix, because the global signature covers only the text after "trusted
    // comment: ".
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = from_base64(lines[3]);
    if (!global || global->size() != 64) return std::unexpected("the signature is not a minisign signature");
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

std::expected<MinisignSignature, std::string> read_signature(std::string_view base64_of_file) {
    const auto file = from_base64(base64_of_file);
    if (!file) return std::unexpected("the signature is not a minisign signature");
    return read_signature_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<void, std::string> verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                                  std::span<const unsigned char> message) {
    if (!ready()) return std::unexpected("the signature could not be checked: libsodium did not start");
    // Comparing ids tells a wrong key apart from a changed file in the error words. A matching id
    // proves nothing; the checks below do.
    if (signature.key_id != key.id) return std::unexpected("the update was signed with another key");
    bool good = false;
    if (signature.prehashed) {
        // The hash must have the full 64 bytes, since the signature was made over exactly that
        // BLAKE2b-512 output.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        good = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                           key.key.data()) == 0;
    }
    if (!good) return std::unexpected("the signature does not match the update");
    // Rebuilds what the global signature was made over: the 64 signature bytes, then the comment.
    // This ties the comment to this signature, so one taken from another signature by the same key
    // fails.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return std::unexpected("the signature's trusted comment does not match it");
    return {};
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    std::optional<std::string> found;
    while (true) {
        const auto tab = trusted_comment.find('\t');
        const std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with("version:")) {
            // A second version field makes the answer ambiguous, so neither is used. A single
            // "version:" with nothing after it gives an empty text, not nothing.
            if (found) return std::nullopt;
            found = std::string(field.substr(8));
        }
        if (tab == std::string_view::npos) return found;
        trusted_comment.remove_prefix(tab + 1);
    }
}

}  // namespace quib::update
