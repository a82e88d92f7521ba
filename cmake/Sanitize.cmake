# Sanitizer build for the host code: catches leaks (LeakSanitizer is part of AddressSanitizer), buffer
# overruns and undefined behaviour in the tests. The ARM firmware is built by custom commands, so it keeps
# its own flags.
option(TAVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAVRIN_SANITIZE)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    message(FATAL_ERROR "TAVRIN_SANITIZE needs GCC or Clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
