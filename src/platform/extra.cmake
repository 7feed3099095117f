# The page-side bridge script is compiled in as a string, made from bridge.js when CMake configures
# (and again whenever bridge.js changes).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/bridge.js)
file(READ ${dir}/bridge.js quib_bridge_js)
set(quib_bridge_cpp ${CMAKE_BINARY_DIR}/generated/platform/bridge_script.cpp)
file(CONFIGURE OUTPUT ${quib_bridge_cpp} CONTENT
"// Made by the build from src/platform/bridge.js; do not edit.
#include \"platform/bridge.hpp\"

namespace quib::platform {

std::string_view bridge_script_source() {
    static constexpr std::string_view source = R\"quibjs(@quib_bridge_js@)quibjs\";
    return source;
}

}  // namespace quib::platform
" @ONLY)
target_sources(quib_${name} PRIVATE ${quib_bridge_cpp})
find_path(QUIB_ASIO_INCLUDE asio.hpp REQUIRED)
target_include_directories(quib_${name} PRIVATE ${QUIB_ASIO_INCLUDE})
target_compile_definitions(quib_${name} PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
