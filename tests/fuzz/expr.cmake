# C expressions parsed and evaluated over a fixed program and a snapshot of its memory.
tavrin_add_fuzzer(fuzz_expr SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_expr.cpp LIBS tavrin_expr)
target_compile_definitions(fuzz_expr PRIVATE
  FUZZ_EXPR_PROGRAM="${CMAKE_CURRENT_LIST_DIR}/corpus/fuzz_elf/demo-le-dwarf5.elf")
target_include_directories(fuzz_expr PRIVATE ${PROJECT_SOURCE_DIR}/tests/expr ${PROJECT_SOURCE_DIR}/tests/probe)
