# Location expressions and call frame instructions over arbitrary bytes (decoded against a fixed program).
tavrin_add_fuzzer(fuzz_symloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_symloc.cpp LIBS tavrin_symbols)
tavrin_layer_private_access(fuzz_symloc symbols)
target_compile_definitions(fuzz_symloc PRIVATE
  FUZZ_SYMLOC_PROGRAM="${CMAKE_CURRENT_LIST_DIR}/corpus/fuzz_elf/demo-le-dwarf5.elf")
