# Per-project user files from outside: read as the main window reads them.
tavrin_add_fuzzer(fuzz_userfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_userfile.cpp LIBS tavrin_app)
