# Number parsers of user text, and the formatter and replacer on arbitrary text.
tavrin_add_fuzzer(foundation_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_text.cpp LIBS tavrin_foundation)
