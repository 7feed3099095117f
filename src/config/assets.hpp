#pragma once
// The compiled-in assets: the pages, pictures and typefaces of the launcher's two windows, the script
// hash sources the page policy adds for them, the update-signature public key and the default window
// icon. All of it is made at build time (src/config/gen_assets.py) from the files under ui/ and the
// build's own renderings, so nothing here is read from disk at run time.

#include <string_view>

#include "platform/context.hpp"

namespace quib::config {

// The 16 embedded files keyed "/index.html", "/fonts/Nunito.ttf", ..., with the hash sources of
// about.js and app.js ("'sha256-<base64>'"), in that order.
platform::AssetTable asset_table();

// The minisign public key that update signatures must verify against, as the updater settings carry
// it: the base64 of the two-line minisign public-key file (152 characters). Fixed at build time: the
// test key made by test and demo builds, the release key otherwise.
std::string_view update_public_key();

// The product mark at 32 x 32, straight RGBA, every pixel opaque.
platform::RgbaImage default_window_icon();

}  // namespace quib::config
