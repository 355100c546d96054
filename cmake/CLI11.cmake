# The command line's options library (CLI11, header only) and the version
# that --version prints, for the programs that parse their arguments:
# target plaitor_command_line.
#
# On Linux the installed package's own target serves. The Windows cross
# build takes the same headers from the build host, copied into a folder of
# the build tree of their own: adding the host's /usr/include to the cross
# compiler's path would bring the Linux headers in with them.
add_library(plaitor_command_line INTERFACE)
target_compile_definitions(plaitor_command_line INTERFACE PLAITOR_VERSION="${PROJECT_VERSION}")
if(CMAKE_CROSSCOMPILING)
  find_path(PLAITOR_CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH
    DOC "The folder that holds CLI/CLI.hpp on the build host")
  if(NOT PLAITOR_CLI11_INCLUDE_DIR)
    message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/install-deps.sh libcli11-dev)")
  endif()
  set(plaitor_cli11_copy ${CMAKE_BINARY_DIR}/cli11/include)
  file(COPY ${PLAITOR_CLI11_INCLUDE_DIR}/CLI DESTINATION ${plaitor_cli11_copy})
  target_include_directories(plaitor_command_line SYSTEM INTERFACE ${plaitor_cli11_copy})
else()
  find_package(CLI11 CONFIG REQUIRED)
  target_link_libraries(plaitor_command_line INTERFACE CLI11::CLI11)
endif()
