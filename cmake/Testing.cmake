find_package(GTest REQUIRED)
include(GoogleTest)

# The test properties that set the environment. Each variable goes in a property of its own:
# gtest_discover_tests flattens a list value, and a second variable would be taken for a property name and
# dropped without a word.
set(TAVRIN_TEST_ENV ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
if(TAVRIN_TSAN)
  # Any race report fails the test; only Qt's internals are suppressed.
  list(APPEND TAVRIN_TEST_ENV ENVIRONMENT_MODIFICATION
       "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan-qt.supp")
endif()

# tavrin_add_test(<name> LABEL <label> SOURCES ... LIBS ...)
# One GoogleTest executable per library; every test in it carries the area's CTest label.
function(tavrin_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
    # Sanitized code runs several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
    # For the few tests that must allow for instrumented code or cannot run under a sanitizer at all.
    target_compile_definitions(${name} PRIVATE TAVRIN_SANITIZED=1)
  endif()
  target_compile_definitions(${name} PRIVATE TAVRIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TAVRIN_FIRMWARE_DIR="${TAVRIN_FIRMWARE_DIR}"
                                             TAVRIN_RUNTIME_DIR="${TAVRIN_RUNTIME_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${TAVRIN_TEST_ENV})
endfunction()

# tavrin_add_session_test(<name> SOURCES ... [INCLUDES ...] [DEFINES ...])
# A session test: the real main window on a program in QEMU through the real probe library and the ARM core
# plugin (label session). Each window's sessions are an executable of their own, so ctest runs them in
# parallel, each QEMU on its own port. Nothing is added without the probe library.
function(tavrin_add_session_test name)
  if(NOT TARGET vantle)
    return()
  endif()
  cmake_parse_arguments(S "" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(app ${PROJECT_SOURCE_DIR}/tests/app)
  tavrin_add_test(${name} LABEL session TIMEOUT 300
                  SOURCES ${S_SOURCES} ${app}/session/session_env.cpp ${app}/session/session_util.cpp
                          ${app}/app_test_util.cpp
                  LIBS tavrin_app Qt6::Test ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${app} ${app}/session ${PROJECT_SOURCE_DIR}/tests/device
                                             ${PROJECT_SOURCE_DIR}/tests/probe ${S_INCLUDES})
  target_compile_definitions(${name} PRIVATE SESSION_PROBE_LIB="$<TARGET_FILE:vantle>" ${S_DEFINES})
  foreach(dep tavrin_firmware vantle core_arm)
    if(TARGET ${dep})
      add_dependencies(${name} ${dep})
    endif()
  endforeach()
endfunction()
