# The compiled-in configuration: this build's settings, the update key, the rendered marks and icons,
# and the asset table made from ui/. Included inside quib_module(), so `dir` and quib_config exist.

# --- Build settings -------------------------------------------------------------------------------
# The catalogue origin is https, except that test and demo builds point it at a stand-in site on a
# loopback address over plain http. Anything else would let updates and app art come over an
# unprotected connection, so it stops the configuration.
if(NOT QUIB_SITE_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$"
   AND NOT QUIB_SITE_ORIGIN MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?$")
  message(FATAL_ERROR "QUIB_SITE_ORIGIN must be an https origin without a path or trailing slash "
                      "(or http on a loopback address, for test and demo builds); got '${QUIB_SITE_ORIGIN}'")
endif()

# The outside sites the About window credits (the catalogue site among its links is QUIB_SITE_ORIGIN,
# and the licence link is the repository followed by /blob/main/LICENSE).
set(QUIB_ABOUT_MAKER_SITE "https://ostrevan.com" CACHE STRING "About: the maker's site")
set(QUIB_ABOUT_AUTHOR_PROFILE "https://github.com/ostrevan" CACHE STRING "About: the author's code-hosting profile")
set(QUIB_ABOUT_AUTHOR_SITE "https://ostrevan.dev" CACHE STRING "About: the author's own site")
set(QUIB_ABOUT_DEVICE_MAKER_SITE "https://kemro.ai" CACHE STRING "About: the device maker's site")
set(QUIB_ABOUT_OTHER_PRODUCT_SITE "https://bot.ostrevan.com" CACHE STRING "About: the maker's other product")
set(QUIB_ABOUT_SOURCE_REPOSITORY "https://github.com/ostrevan/kemroapp-quib-launcher"
    CACHE STRING "About: the launcher's source repository")
foreach(setting QUIB_ABOUT_MAKER_SITE QUIB_ABOUT_AUTHOR_PROFILE QUIB_ABOUT_AUTHOR_SITE
                QUIB_ABOUT_DEVICE_MAKER_SITE QUIB_ABOUT_OTHER_PRODUCT_SITE QUIB_ABOUT_SOURCE_REPOSITORY)
  if(NOT ${setting} MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*[A-Za-z0-9._~-])?$")
    message(FATAL_ERROR "${setting} must be an https address without a trailing slash; got '${${setting}}'")
  endif()
endforeach()

# The Kemro's built-in local API address, which the device probe asks when it is given none: plain
# http on the device's fixed local host name, ending in /v1.
set(QUIB_DEVICE_BASE "http://kemro.local/v1" CACHE STRING "The Kemro's built-in local API address")
if(NOT QUIB_DEVICE_BASE MATCHES "^http://[A-Za-z0-9.-]+(:[0-9]+)?/v1$")
  message(FATAL_ERROR "QUIB_DEVICE_BASE must be a plain http address of a host name ending in /v1; got '${QUIB_DEVICE_BASE}'")
endif()

# The update feed: the catalogue origin's when no other is named. One that is named must be https (the
# launcher refuses any other); the default of a test build with a plain http origin is left as it is
# and refused when the launcher asks it.
if(QUIB_UPDATE_FEED STREQUAL "")
  set(QUIB_UPDATE_FEED_ADDRESS "${QUIB_SITE_ORIGIN}/launcher/latest.json")
elseif(QUIB_UPDATE_FEED MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~/-]*$")
  set(QUIB_UPDATE_FEED_ADDRESS "${QUIB_UPDATE_FEED}")
else()
  message(FATAL_ERROR "QUIB_UPDATE_FEED must be an https address with a path (or empty for the catalogue "
                      "origin's feed); got '${QUIB_UPDATE_FEED}'")
endif()

if(QUIB_TEST_KEYS)
  set(QUIB_TEST_BUILD true)
else()
  set(QUIB_TEST_BUILD false)
endif()
set(quib_generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${dir}/build_settings.hpp.in ${quib_generated}/config/build_settings.hpp @ONLY)
target_include_directories(quib_config PRIVATE ${quib_generated})

# --- The update key -------------------------------------------------------------------------------
# Test and demo builds make a throwaway key pair (no password) and carry its public half; the stand-in
# site signs its launcher archives with the secret half. Release builds carry the committed public
# half of the release key; its secret half is never in the repository.
if(QUIB_TEST_KEYS)
  find_program(QUIB_MINISIGN minisign REQUIRED)
  set(quib_update_pub ${CMAKE_BINARY_DIR}/keys/test-update.pub)
  set(quib_update_key ${CMAKE_BINARY_DIR}/keys/test-update.key)
  add_custom_command(
    OUTPUT ${quib_update_pub} ${quib_update_key}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/keys
    COMMAND ${QUIB_MINISIGN} -G -W -f -p ${quib_update_pub} -s ${quib_update_key}
    COMMAND Python3::Interpreter ${dir}/pad_key_id.py ${quib_update_pub}
    DEPENDS ${dir}/pad_key_id.py
    COMMENT "Making the test update key pair"
    VERBATIM)
  add_custom_target(quib_test_update_key DEPENDS ${quib_update_pub} ${quib_update_key})
else()
  set(quib_update_pub ${dir}/release-update.pub)
endif()

# --- The marks and icons --------------------------------------------------------------------------
# One drawing, rendered to every size: the two marks of the asset table, the installers' icons and
# the tray icon. The icons go to icons/ beside the program, which is its resource folder.
find_program(QUIB_RSVG_CONVERT rsvg-convert REQUIRED)
set(quib_art ${CMAKE_SOURCE_DIR}/ui/art/quib-mark.svg)
set(quib_ui_gen ${CMAKE_BINARY_DIR}/ui-gen)
set(quib_icons ${CMAKE_BINARY_DIR}/icons)
set(quib_rendered
  ${quib_ui_gen}/quib-mark.png ${quib_ui_gen}/brand/quib-mark-256.png
  ${quib_icons}/32x32.png ${quib_icons}/128x128.png ${quib_icons}/128x128@2x.png
  ${quib_icons}/tray/44x44.png ${quib_icons}/icon.ico ${quib_icons}/icon.icns)
add_custom_command(
  OUTPUT ${quib_rendered}
  COMMAND Python3::Interpreter ${dir}/render_art.py --rsvg ${QUIB_RSVG_CONVERT} --svg ${quib_art}
          --ico ${quib_icons}/icon.ico --icns ${quib_icons}/icon.icns
          512=${quib_ui_gen}/quib-mark.png 256=${quib_ui_gen}/brand/quib-mark-256.png
          32=${quib_icons}/32x32.png 128=${quib_icons}/128x128.png 256=${quib_icons}/128x128@2x.png
          44=${quib_icons}/tray/44x44.png
  DEPENDS ${quib_art} ${dir}/render_art.py ${dir}/png_rgba.py
  COMMENT "Rendering the product mark and the icons"
  VERBATIM)

# --- The typefaces --------------------------------------------------------------------------------
# Variable fonts, so every weight the pages ask for is drawn by the font itself rather than thickened
# by the web engine. They come from the npm packages pinned in ui/package-lock.json (scripts/setup.sh
# installs them; the build itself never reaches the network), which carry them as WOFF2, one file per
# script. The Latin file holds every character the pages use; it is unpacked to TrueType here.
find_program(QUIB_WOFF2_DECOMPRESS woff2_decompress REQUIRED)
set(quib_fonts ${CMAKE_SOURCE_DIR}/ui/node_modules/@fontsource-variable)
set(quib_font_faces
  Fraunces=${quib_fonts}/fraunces/files/fraunces-latin-full-normal.woff2
  Nunito=${quib_fonts}/nunito/files/nunito-latin-wght-normal.woff2)
foreach(face IN LISTS quib_font_faces)
  string(REGEX REPLACE "=.*$" "" name "${face}")
  string(REGEX REPLACE "^[^=]*=" "" packed "${face}")
  if(NOT EXISTS ${packed})
    message(FATAL_ERROR "${packed} is missing; scripts/setup.sh installs the typefaces (npm ci in ui/)")
  endif()
  # woff2_decompress writes NAME.ttf beside NAME.woff2, so it works on a copy in the build folder.
  add_custom_command(
    OUTPUT ${quib_ui_gen}/fonts/${name}.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quib_ui_gen}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${packed} ${quib_ui_gen}/fonts/${name}.woff2
    COMMAND ${QUIB_WOFF2_DECOMPRESS} ${quib_ui_gen}/fonts/${name}.woff2
    DEPENDS ${packed}
    COMMENT "Unpacking the typeface ${name} to TrueType"
    VERBATIM)
endforeach()

# --- The About page -------------------------------------------------------------------------------
# The page carries the addresses its links open, so it is made from its template with this build's
# settings: the same values that about_info lists and the allow-list accepts. The catalogue row is
# titled with the catalogue site's host name.
string(REGEX REPLACE "^[a-z]+://" "" QUIB_SITE_HOST "${QUIB_SITE_ORIGIN}")
string(REGEX REPLACE ":[0-9]+$" "" QUIB_SITE_HOST "${QUIB_SITE_HOST}")
configure_file(${CMAKE_SOURCE_DIR}/ui/about.html.in ${quib_ui_gen}/about.html @ONLY)

# --- The page scripts -----------------------------------------------------------------------------
# Each page is served as one script, allowed by the page policy through the hash of the whole, but
# its source is kept in a file per concern: ui/app/ for the main window, ui/about/ for About, and
# ui/shared/ for what both pages use. The parts are joined in the order listed here, and only here:
# a head that opens the page's wrapper, the parts inside it, a tail that closes it. A part's
# functions may be called from any part; what runs at once runs in this order, the main window's
# boot last.
set(quib_ui ${CMAKE_SOURCE_DIR}/ui)
set(quib_app_parts
  app/head.js app/bridge.js shared/call.js shared/values.js app/state.js app/redraw.js app/helpers.js
  app/draw.js app/views.js app/refresh.js app/catalogue.js app/running.js app/card.js app/social.js
  app/jobs.js app/device.js app/models.js app/settings.js app/update.js app/boot.js app/tail.js)
set(quib_about_parts
  about/head.js shared/call.js shared/values.js about/page.js about/tail.js)
foreach(page app about)
  list(TRANSFORM quib_${page}_parts PREPEND ${quib_ui}/)
  add_custom_command(
    OUTPUT ${quib_ui_gen}/${page}.js
    COMMAND Python3::Interpreter ${dir}/join_script.py --out ${quib_ui_gen}/${page}.js ${quib_${page}_parts}
    DEPENDS ${quib_${page}_parts} ${dir}/join_script.py
    COMMENT "Joining the parts of ${page}.js"
    VERBATIM)
endforeach()

# The linter reads the scripts as joined here (scripts/lint_pages.mjs with ESLint from ui/node_modules,
# which scripts/setup.sh installs). It is a target of its own, never part of the build itself:
#   cmake --build build/test --target quib_lint_pages
find_program(QUIB_NODE node REQUIRED)
add_custom_target(quib_lint_pages
  COMMAND ${QUIB_NODE} ${CMAKE_SOURCE_DIR}/scripts/lint_pages.mjs
          --page ${quib_ui_gen}/app.js ${quib_app_parts} --page ${quib_ui_gen}/about.js ${quib_about_parts}
  DEPENDS ${quib_ui_gen}/app.js ${quib_ui_gen}/about.js ${CMAKE_SOURCE_DIR}/ui/eslint.config.mjs
  COMMENT "Linting the page scripts"
  VERBATIM)

# --- The asset table ------------------------------------------------------------------------------
set(quib_assets
  /index.html=${quib_ui}/index.html
  /app.js=${quib_ui_gen}/app.js
  /app.css=${quib_ui}/app.css
  /about.html=${quib_ui_gen}/about.html
  /about.js=${quib_ui_gen}/about.js
  /about.css=${quib_ui}/about.css
  /quib-mark.png=${quib_ui_gen}/quib-mark.png
  /brand/quib-mark-256.png=${quib_ui_gen}/brand/quib-mark-256.png
  /brand/kemro-logo.svg=${quib_ui}/brand/kemro-logo.svg
  /brand/ostrevan-mark.svg=${quib_ui}/brand/ostrevan-mark.svg
  /brand/ostrevan-bot-logo.svg=${quib_ui}/brand/ostrevan-bot-logo.svg
  /brand/README.md=${quib_ui}/brand/README.md
  /fonts/Fraunces.ttf=${quib_ui_gen}/fonts/Fraunces.ttf
  /fonts/Nunito.ttf=${quib_ui_gen}/fonts/Nunito.ttf
  /fonts/LICENSE-Fraunces.txt=${quib_fonts}/fraunces/LICENSE
  /fonts/LICENSE-Nunito.txt=${quib_fonts}/nunito/LICENSE)
set(quib_asset_files)
foreach(entry IN LISTS quib_assets)
  string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
  list(APPEND quib_asset_files ${file})
  if(NOT file MATCHES "^${quib_ui_gen}/" AND NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing; scripts/setup.sh installs the typefaces (npm ci in ui/)")
  endif()
endforeach()

set(quib_assets_cpp ${quib_generated}/config/assets_data.cpp)
add_custom_command(
  OUTPUT ${quib_assets_cpp}
  COMMAND Python3::Interpreter ${dir}/gen_assets.py --out ${quib_assets_cpp} --pubkey ${quib_update_pub}
          --icon ${quib_icons}/32x32.png ${quib_assets}
  DEPENDS ${quib_asset_files} ${quib_update_pub} ${quib_icons}/32x32.png ${dir}/gen_assets.py ${dir}/png_rgba.py
  COMMENT "Making the compiled-in asset table"
  VERBATIM)
# .incbin pulls the files in while assembling, which the compiler's dependency list does not see.
set_source_files_properties(${quib_assets_cpp} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${quib_asset_files}")
target_sources(quib_config PRIVATE ${quib_assets_cpp})
