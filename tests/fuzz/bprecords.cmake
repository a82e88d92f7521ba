# Breakpoint, data breakpoint and tracepoint lines of a user file from outside.
tavrin_add_fuzzer(fuzz_bprecords SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bprecords.cpp LIBS tavrin_gui_breakpoints)
