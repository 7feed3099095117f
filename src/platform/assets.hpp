#pragma once
// How our own pages are served: the URI scheme they live under, the content type of each asset and
// the security policy header of HTML pages. Pure logic; the scheme handler in scheme.cpp uses it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::platform {

// Our pages are served as "quib://localhost/<key without its leading slash>".
inline constexpr std::string_view kOwnScheme = "quib";
inline constexpr std::string_view kOwnOrigin = "quib://localhost";

// Whether `uri` is an address under our own scheme (the scheme compared without regard to case).
bool is_own_scheme(std::string_view uri);

// The full address of a page of the asset table ("index.html" or "/index.html"), or `url` itself
// when it already carries a scheme.
std::string page_address(std::string_view url);

// The content type to serve an asset with: fixed for the kinds our pages use, otherwise guessed from
// the name and the bytes.
std::string content_type_for(std::string_view key, std::span<const std::byte> body);

// Whether the content type is an HTML page (which gets the security policy header).
bool is_html_type(std::string_view content_type);

// The policy with `hashes` appended to its script-src directive. A policy without script-src is
// left as it is: adding one would replace the default-src fallback by something stricter.
std::string compose_csp(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace quib::platform
