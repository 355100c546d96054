# AddressSanitizer and UBSan (PLAITOR_SANITIZE), or ThreadSanitizer
# (PLAITOR_TSAN: the merge shares its work with a second thread), linked by
# every target. The two cannot be combined.
option(PLAITOR_TSAN "Build with ThreadSanitizer" OFF)
if(PLAITOR_SANITIZE AND PLAITOR_TSAN)
  message(FATAL_ERROR "PLAITOR_SANITIZE and PLAITOR_TSAN cannot be combined")
endif()
add_library(plaitor_sanitizers INTERFACE)
if(PLAITOR_SANITIZE)
  target_compile_options(plaitor_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(plaitor_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(PLAITOR_TSAN)
  target_compile_options(plaitor_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(plaitor_sanitizers INTERFACE -fsanitize=thread)
endif()

# Everything a target of the project links for hygiene.
add_library(plaitor_options INTERFACE)
target_link_libraries(plaitor_options INTERFACE plaitor_warnings plaitor_sanitizers)
