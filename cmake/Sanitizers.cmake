# AddressSanitizer and UBSan, linked by every target when PLAITOR_SANITIZE is on.
add_library(plaitor_sanitizers INTERFACE)
if(PLAITOR_SANITIZE)
  target_compile_options(plaitor_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(plaitor_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Everything a target of the project links for hygiene.
add_library(plaitor_options INTERFACE)
target_link_libraries(plaitor_options INTERFACE plaitor_warnings plaitor_sanitizers)
# (temporarily) the program folder still includes from the root
target_include_directories(plaitor_options INTERFACE ${PROJECT_SOURCE_DIR})
