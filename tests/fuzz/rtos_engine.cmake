# RTOS awareness scripts from outside (script files, eval, load, Function): lexer, parser, compiler and
# virtual machine under an instruction budget.
tavrin_add_fuzzer(fuzz_rtos_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rtos_engine.cpp LIBS tavrin_rtos_engine)
