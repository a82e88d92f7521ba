find_package(GTest REQUIRED)
include(GoogleTest)

# The environment of every test: offscreen Qt, the fonts of tests/fonts.conf only (a developer's desktop has
# many more, and "monospace" would follow them); under ThreadSanitizer the suppressions of Qt's internals
# (any other race report fails the test), under AddressSanitizer those of the leaks that are Qt's or
# fontconfig's own (tests/lsan.supp).
set(TAVRIN_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "FONTCONFIG_FILE=${CMAKE_SOURCE_DIR}/tests/fonts.conf")
if(TAVRIN_TSAN)
  list(APPEND TAVRIN_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan-qt.supp")
endif()
if(TAVRIN_SANITIZE OR TAVRIN_FUZZ)
  list(APPEND TAVRIN_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
endif()

# QProcess's clone must reach the C library past the ThreadSanitizer runtime (see the file), in every test
# program; the program's own clone comes before the runtime's only when the program exports it.
if(TAVRIN_TSAN)
  add_library(tavrin_tsan_clone OBJECT ${CMAKE_SOURCE_DIR}/tests/tsan_clone.cpp)
  target_link_libraries(tavrin_tsan_clone INTERFACE ${CMAKE_DL_LIBS})
  target_link_options(tavrin_tsan_clone INTERFACE -Wl,--export-dynamic-symbol=clone)
endif()

# tavrin_test_environment(<target>)
# Gives the tests gtest_discover_tests found in <target> the environment above. gtest_discover_tests
# flattens a list in its PROPERTIES, so the list is set by a CTest script of its own that runs after the
# discovery, on the tests it listed.
function(tavrin_test_environment target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${script} "if(${target}_TESTS)\n"
                       "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${TAVRIN_TEST_ENVIRONMENT}\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tavrin_test_definitions(<target>)
# Where a test finds the build, the checkout, the firmware, the demo project and the run-time libraries.
function(tavrin_test_definitions target)
  target_compile_definitions(${target} PRIVATE TAVRIN_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                               TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               TAVRIN_FIRMWARE_DIR="${TAVRIN_FIRMWARE_DIR}"
                                               TAVRIN_DEMO_PROJECT="${TAVRIN_DEMO_PROJECT}"
                                               TAVRIN_RUNTIME_DIR="${TAVRIN_RUNTIME_DIR}")
  if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
    # For the few tests that must allow for instrumented code or cannot run under a sanitizer at all.
    target_compile_definitions(${target} PRIVATE TAVRIN_SANITIZED=1)
  endif()
endfunction()

# tavrin_test_support(<name> SOURCES ... LIBS ... [INCLUDES ...] [DEFINES ...])
# Helpers that many test programs share, compiled once into an object library (a program takes its objects,
# and with them any test environment they register, by linking it). Created by the first caller.
function(tavrin_test_support name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(S "" "" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  add_library(${name} OBJECT ${S_SOURCES})
  target_link_libraries(${name} PUBLIC ${S_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PUBLIC ${S_INCLUDES})
  tavrin_test_definitions(${name})
  if(S_DEFINES)
    target_compile_definitions(${name} PRIVATE ${S_DEFINES})
  endif()
endfunction()

# tavrin_app_test_support()
# The application tests' helpers (tavrin_app_test_support) and the session tests' environment and helpers
# (tavrin_session_support).
function(tavrin_app_test_support)
  set(app ${PROJECT_SOURCE_DIR}/tests/app)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  tavrin_test_support(tavrin_app_test_support SOURCES ${app}/app_test_util.cpp LIBS tavrin_app Qt6::Test
                      INCLUDES ${app})
  if(TARGET vantle)
    tavrin_test_support(tavrin_session_support
                        SOURCES ${app}/session/session_env.cpp ${app}/session/session_util.cpp
                        LIBS tavrin_app Qt6::Test ${CMAKE_DL_LIBS}
                        INCLUDES ${app} ${app}/session ${PROJECT_SOURCE_DIR}/tests/device ${PROJECT_SOURCE_DIR}/tests/probe
                        DEFINES SESSION_PROBE_LIB="$<TARGET_FILE:vantle>")
  endif()
endfunction()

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
  if(TAVRIN_TSAN)
    target_link_libraries(${name} PRIVATE tavrin_tsan_clone)
  endif()
  tavrin_test_definitions(${name})
  # Listing the tests starts the program: a sanitized one on a loaded machine takes longer than the
  # default 5 s, and a listing that times out fails every test of the label.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  tavrin_test_environment(${name})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_LABELS ${T_LABEL})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TESTS_OF_${T_LABEL} ${name})
endfunction()

# tavrin_add_label_targets()
# One target per CTest label, tests_<label>, that builds the test programs of that label and what they
# need: the sanitizer scripts build only the labels they run. Called once every test folder was added.
function(tavrin_add_label_targets)
  get_property(labels GLOBAL PROPERTY TAVRIN_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    get_property(tests GLOBAL PROPERTY TAVRIN_TESTS_OF_${label})
    add_custom_target(tests_${label} DEPENDS ${tests})
  endforeach()
endfunction()

# tavrin_add_session_test(<name> [OWN_APPLICATION] SOURCES ... [INCLUDES ...] [DEFINES ...] [LIBS ...])
# A session test: the real main window on a program in QEMU through the real probe library and the ARM core
# plugin (label session). Each window's sessions are an executable of their own, so ctest runs them in
# parallel, each QEMU on its own port. Nothing is added without the probe library.
function(tavrin_add_session_test name)
  if(NOT TARGET vantle)
    return()
  endif()
  cmake_parse_arguments(S "OWN_APPLICATION" "" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  set(app ${PROJECT_SOURCE_DIR}/tests/app)
  tavrin_app_test_support()
  set(support tavrin_session_support)
  if(S_OWN_APPLICATION)
    # The test runs the whole program entry, which creates the application object: the helpers without the
    # environment that creates one.
    list(APPEND S_SOURCES ${app}/session/session_util.cpp)
    set(support)
  endif()
  tavrin_add_test(${name} LABEL session TIMEOUT 300 SOURCES ${S_SOURCES}
                  LIBS ${support} tavrin_app_test_support tavrin_app Qt6::Test ${S_LIBS} ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${app} ${app}/session ${PROJECT_SOURCE_DIR}/tests/device
                                             ${PROJECT_SOURCE_DIR}/tests/probe ${S_INCLUDES})
  target_compile_definitions(${name} PRIVATE SESSION_PROBE_LIB="$<TARGET_FILE:vantle>" ${S_DEFINES})
  foreach(dep tavrin_firmware vantle core_arm)
    if(TARGET ${dep})
      add_dependencies(${name} ${dep})
    endif()
  endforeach()
endfunction()
