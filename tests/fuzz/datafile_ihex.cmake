# The Intel HEX reader over arbitrary text.
tavrin_add_fuzzer(fuzz_datafile_ihex SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_datafile_ihex.cpp LIBS tavrin_symbols)
