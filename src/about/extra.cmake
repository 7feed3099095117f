# The changelog travels inside the program as plain text: the About window takes the release date of
# this version from it, and nothing about the window is read from a file at run time. The text is
# compiled in when CMake configures (and again whenever the changelog changes).
set(quib_changelog_md ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quib_changelog_md})
file(READ ${quib_changelog_md} quib_changelog_text)
if(quib_changelog_text MATCHES "\\)quibchangelog\"")
  message(FATAL_ERROR "CHANGELOG.md holds the text that ends its compiled-in copy")
endif()
set(quib_changelog_cpp ${CMAKE_BINARY_DIR}/generated/about/changelog_text.cpp)
file(CONFIGURE OUTPUT ${quib_changelog_cpp} CONTENT
"// Made by the build from CHANGELOG.md; do not edit.
#include \"about/changelog.hpp\"

namespace quib::about {

std::string_view embedded_changelog() {
    static constexpr std::string_view text = R\"quibchangelog(@quib_changelog_text@)quibchangelog\";
    return text;
}

}  // namespace quib::about
" @ONLY)
target_sources(quib_${name} PRIVATE ${quib_changelog_cpp})
