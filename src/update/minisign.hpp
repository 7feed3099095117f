#pragma once
// Signatures in the minisign format (Ed25519), checked with libsodium.
//
// A public-key file is two lines: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key id
// and the 32-byte public key. A signature file is four: "untrusted comment: ...", the base64 of the
// algorithm ("ED": the signature is over the BLAKE2b-512 hash of the file, minisign's default;
// "Ed": over the file itself, its legacy form), the key id and the 64-byte signature;
// "trusted comment: ..."; and the base64 of the global signature, made over the signature followed
// by the trusted comment, which is how the trusted comment is vouched for.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quib::update {

struct MinisignKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;                     // "ED"; false for the legacy "Ed"
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// A public-key file's text.
std::expected<MinisignKey, std::string> read_public_key_file(std::string_view text);
// The key as the updater settings carry it: the base64 of the public-key file.
std::expected<MinisignKey, std::string> read_public_key(std::string_view base64_of_file);

// A signature file's text.
std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text);
// The signature as the update feed carries it: the base64 of the signature file.
std::expected<MinisignSignature, std::string> read_signature(std::string_view base64_of_file);

// Checks that `signature` was made by `key` over `message` and that its trusted comment is the one
// signed with it. The failure is a short phrase without a full stop.
std::expected<void, std::string> verify_signature(const MinisignKey& key, const MinisignSignature& signature,
                                                  std::span<const unsigned char> message);

// The value of the one "version:" field of a trusted comment made of tab-separated fields
// ("timestamp:1764581400\tfile:kemroapp-quib-launcher-0.1.6-linux-x86_64.tar.gz\tversion:0.1.6").
// Nothing when there is no such field or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace quib::update
