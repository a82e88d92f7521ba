# The ELF reader and the full debug-information load over arbitrary files.
tavrin_add_fuzzer(fuzz_elf SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_elf.cpp LIBS tavrin_symbols)
tavrin_layer_private_access(fuzz_elf symbols)
