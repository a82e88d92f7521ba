# Runs scripts/run.sh with no display at all and checks that it says so in one line and fails.
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash ${SCRIPT} /nonexistent-build-dir
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}${err}" text)
string(REGEX MATCHALL "\n" breaks "${text}")
list(LENGTH breaks n)
if(rc EQUAL 0 OR NOT n EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "run.sh without a display: exit ${rc}, output:\n${text}")
endif()
if(EXISTS /nonexistent-build-dir)
  message(FATAL_ERROR "run.sh built something without a display")
endif()
