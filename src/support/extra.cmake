# The launcher's version, compiled in one file of its own (program_version.hpp says why). Included
# inside quib_module(), so `dir` and quib_support exist.
set(QUIB_PROGRAM_VERSION "${QUIB_LAUNCHER_VERSION}")
configure_file(${dir}/program_version.cpp.in ${CMAKE_BINARY_DIR}/generated/support/program_version.cpp @ONLY)
target_sources(quib_support PRIVATE ${CMAKE_BINARY_DIR}/generated/support/program_version.cpp)
