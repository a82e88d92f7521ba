# Sanitizer builds for the host code. The ARM firmware is built by custom commands, so it keeps its own flags.
#  TAVRIN_SANITIZE: AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer; undefined behaviour
#                   ends the process like any other fault, so no report can scroll past unnoticed.
#  TAVRIN_TSAN:     ThreadSanitizer; tests run with the suppressions of tests/tsan-qt.supp (Qt's own
#                   synchronisation, which TSan cannot see).
#  TAVRIN_FUZZ:     (clang) libFuzzer binaries; every library the fuzz targets link gets the coverage and
#                   sanitizer instrumentation too, or the fuzzer would see only the harnesses.
option(TAVRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIN_TSAN "Build with ThreadSanitizer" OFF)
option(TAVRIN_FUZZ "Build libFuzzer binaries (clang only)" OFF)
if(TAVRIN_SANITIZE OR TAVRIN_TSAN OR TAVRIN_FUZZ)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    message(FATAL_ERROR "Sanitizer builds need GCC or Clang")
  endif()
endif()
if(TAVRIN_TSAN AND (TAVRIN_SANITIZE OR TAVRIN_FUZZ))
  message(FATAL_ERROR "TAVRIN_TSAN cannot be combined with TAVRIN_SANITIZE or TAVRIN_FUZZ")
endif()
set(TAVRIN_FUZZ_ENGINE OFF)
if(TAVRIN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TAVRIN_FUZZ_ENGINE ON)
endif()
if(TAVRIN_SANITIZE OR TAVRIN_FUZZ_ENGINE)
  set(sanitizers address,undefined)
  if(TAVRIN_FUZZ_ENGINE)
    set(sanitizers fuzzer-no-link,address,undefined)
  endif()
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
if(TAVRIN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
