# plaitor_module(TARGET): the library of one module (one folder). Its public
# headers lie in include/<module>/ and are included as "<module>/name.h" by
# the modules above it; the headers beside its sources are its own, and no
# other module's include path reaches them.
function(plaitor_module target)
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
