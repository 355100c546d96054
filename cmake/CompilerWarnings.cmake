# Warnings for every target of the project; with PLAITOR_WERROR (CI turns it
# on) every warning fails the build.
option(PLAITOR_WERROR "Treat warnings as errors" OFF)
add_library(plaitor_warnings INTERFACE)
target_compile_options(plaitor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(PLAITOR_WERROR)
  target_compile_options(plaitor_warnings INTERFACE -Werror)
  # GCC 12's optimiser warns of overlapping copies inside std::string that
  # cannot happen (-Wrestrict in char_traits.h, optimised builds only): it
  # stays a warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(plaitor_warnings INTERFACE -Wno-error=restrict)
  endif()
endif()
