# Project files from outside: settings are written back into any text without touching what lies
# outside OnProjectLoad's body.
tavrin_add_fuzzer(fuzz_project_writeback SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_project_writeback.cpp LIBS tavrin_script)
