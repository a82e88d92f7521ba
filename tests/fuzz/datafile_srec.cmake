# The S-record reader over arbitrary text.
tavrin_add_fuzzer(fuzz_datafile_srec SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_datafile_srec.cpp LIBS tavrin_symbols)
