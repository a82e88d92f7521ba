# XML documents from outside (probe settings, register description files): parse, search, read, print.
tavrin_add_fuzzer(fuzz_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml.cpp LIBS tavrin_foundation)
