# Register description files from outside: bytes through the reader into the register tree.
if(TARGET tavrin_gui_variables)
  tavrin_add_fuzzer(fuzz_svd SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_svd.cpp LIBS tavrin_gui_variables)
endif()
