# Project files from outside: any text is parsed and every function it defines is run, bounded in steps.
tavrin_add_fuzzer(fuzz_project_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_project_script.cpp LIBS tavrin_script)
