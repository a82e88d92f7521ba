# Memory-map files from outside: the memory usage window's XML reader and the segment import.
tavrin_add_fuzzer(fuzz_memmap SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_memmap.cpp LIBS tavrin_gui_memory)
