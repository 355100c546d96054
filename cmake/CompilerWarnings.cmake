# Warnings for every target of the project.
add_library(plaitor_warnings INTERFACE)
target_compile_options(plaitor_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
