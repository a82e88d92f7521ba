# Target data cache, core plugin loading and host services, core module, symbol data manager.
# Included from this folder's CMakeLists.txt.

# Small stand-in plugins, loaded by path like a real core support plugin.
foreach(kind good noentry badinfo)
  add_library(tavrin_test_coreplugin_${kind} SHARED ${CMAKE_CURRENT_LIST_DIR}/plugins/testplugin.c)
  target_include_directories(tavrin_test_coreplugin_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/include)
  set_target_properties(tavrin_test_coreplugin_${kind} PROPERTIES C_VISIBILITY_PRESET hidden PREFIX ""
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugins)
endforeach()
target_compile_definitions(tavrin_test_coreplugin_noentry PRIVATE TESTPLUGIN_NO_GETNAME)
target_compile_definitions(tavrin_test_coreplugin_badinfo PRIVATE TESTPLUGIN_BAD_STATIC_INFO)

tavrin_add_test(tavrin_core_tests LABEL device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datacache.cpp ${CMAKE_CURRENT_LIST_DIR}/test_coreplugin.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_coremodule.cpp ${CMAKE_CURRENT_LIST_DIR}/test_datamanager.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_disasm.cpp
  LIBS tavrin_device ${CMAKE_DL_LIBS})
target_compile_definitions(tavrin_core_tests PRIVATE
  TEST_PLUGIN_GOOD="$<TARGET_FILE:tavrin_test_coreplugin_good>"
  TEST_PLUGIN_NOENTRY="$<TARGET_FILE:tavrin_test_coreplugin_noentry>"
  TEST_PLUGIN_BADINFO="$<TARGET_FILE:tavrin_test_coreplugin_badinfo>")
add_dependencies(tavrin_core_tests tavrin_test_coreplugin_good tavrin_test_coreplugin_noentry
                 tavrin_test_coreplugin_badinfo)

# The data manager against QEMU through the real probe library.
tavrin_add_test(tavrin_datamanager_qemu_tests LABEL device TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_datamanager_qemu.cpp LIBS tavrin_device ${CMAKE_DL_LIBS})
target_include_directories(tavrin_datamanager_qemu_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/probe)
if(TARGET tavrin_firmware)
  add_dependencies(tavrin_datamanager_qemu_tests tavrin_firmware)
endif()
if(TARGET vantle)
  add_dependencies(tavrin_datamanager_qemu_tests vantle)
endif()

# The project's own ARM plugin, when it is built.
if(TARGET core_arm)
  target_compile_definitions(tavrin_core_tests PRIVATE ARM_PLUGIN_DIR="${TAVRIN_RUNTIME_DIR}/Plugins/")
  add_dependencies(tavrin_core_tests core_arm)
endif()
