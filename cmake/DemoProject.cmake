# Writes the demo project from its template without throwing away what the user saved into it: the project
# is written when it is missing, or when it still holds the text written last time (the user has not saved
# into it) and the template now gives another. Included by the configure step and run with -P by its test.
#   DEMO_TEMPLATE   the template (@VAR@ replaced: TAVRIN_FIRMWARE_DIR)
#   DEMO_PROJECT    the project to write
#   DEMO_GENERATED  the template's text as of now, outside the user's sight (the tests start from it); the
#                   text written last into the project is kept beside it
configure_file(${DEMO_TEMPLATE} ${DEMO_GENERATED} @ONLY)
set(_demo_written ${DEMO_GENERATED}.written)
file(READ ${DEMO_GENERATED} _demo_new)
set(_demo_write TRUE)
if(EXISTS ${DEMO_PROJECT})
  file(READ ${DEMO_PROJECT} _demo_now)
  set(_demo_last "")
  if(EXISTS ${_demo_written})
    file(READ ${_demo_written} _demo_last)
  endif()
  if(NOT _demo_now STREQUAL _demo_new AND NOT _demo_now STREQUAL _demo_last)
    set(_demo_write FALSE)
  endif()
endif()
if(_demo_write)
  # On a fresh build tree the firmware folder is not made until the firmware builds.
  get_filename_component(_demo_dir ${DEMO_PROJECT} DIRECTORY)
  file(MAKE_DIRECTORY ${_demo_dir})
  file(COPY_FILE ${DEMO_GENERATED} ${DEMO_PROJECT} ONLY_IF_DIFFERENT)
  file(COPY_FILE ${DEMO_GENERATED} ${_demo_written} ONLY_IF_DIFFERENT)
endif()
