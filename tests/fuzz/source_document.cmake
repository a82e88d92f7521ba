# Any file opened as a source document: decode, build the editor's rows and highlight spans, paint, save.
if(TARGET tavrin_gui_source)
  tavrin_add_fuzzer(fuzz_source_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_source_document.cpp
                    LIBS tavrin_gui_source)
endif()
