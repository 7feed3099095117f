#pragma once
// Which addresses the launcher hands to the user's browser. Every judgement is made on the address
// as the URL parser reads it, so that what is judged is what the browser will open: a text prefix
// such as "http://localhost:" would also let "http://localhost:1@evil.example/" through.

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace quib::platform {
class App;
}

namespace quib::apps {

// Whether the launcher's own pages (and the browser setting for running apps) may open `url`.
// Exactly these pass:
//  - http with host localhost or 127.0.0.1, a port written in the address, and no user name or
//    password (a local app);
//  - any address whose origin is the catalogue origin (scheme, host and port), again without a user
//    name or password;
//  - the eight About addresses, compared as parsed URLs (so "https://example.com" and
//    "https://example.com/" are the same address, but a changed path or an added fragment is not).
// Anything the parser cannot read is refused.
bool link_allowed(std::string_view url, std::string_view catalogue_origin,
                  const std::array<std::string, 8>& about_links);

// Opens an allowed address in the user's browser through the system opener, without waiting for
// the browser, and tells `done` what came of it: nothing, "The launcher does not open {url}." when
// the address is not allowed (at once), or "That link would not open: {reason}." when the opener
// fails (later, on the main thread). The address handed on is the parser's serialisation of the
// one judged. Main thread.
void open_external_link_then(std::string_view url, std::move_only_function<void(std::expected<void, std::string>)> done);

// Whether a link that leads out of an app window may go to the system opener: http and https only;
// any other scheme (file:, javascript:, a custom handler's scheme) is dropped.
bool may_leave_app_window(const support::Url& url);

}  // namespace quib::apps
