# ccache when present, lld for linking: keeps cold and warm builds short on small CI machines.
# ccache's base folder is the source tree: it hashes the paths of this checkout as relative ones, so another
# clone (CI's fresh clone, a second worktree) hits the same entries. The sloppiness is what ccache needs to
# cache a source compiled with a precompiled header at all; without it every such compile misses.
find_program(TAVRIN_CCACHE ccache)
if(TAVRIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(TAVRIN_CCACHE_SETTINGS CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_SLOPPINESS=pch_defines,time_macros)
  find_program(TAVRIN_ENV env)
  if(TAVRIN_ENV)
    set(launcher ${TAVRIN_ENV} ${TAVRIN_CCACHE_SETTINGS} ${TAVRIN_CCACHE})
  else()
    set(launcher ${CMAKE_COMMAND} -E env ${TAVRIN_CCACHE_SETTINGS} ${TAVRIN_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  # The test firmware's compiles (custom commands) use it too.
  set(TAVRIN_COMPILER_LAUNCHER ${launcher})
endif()

# A library's compiles need the headers of the libraries below it, which are sources, not those libraries
# built: without these the libraries built one layer after the other (each one's moc step and compiles
# waited for every library it links), most of a cold build of the program alone.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

find_program(TAVRIN_LLD ld.lld)
if(TAVRIN_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: each target's sources are compiled in batches, one translation unit per batch. Every unit
# pays for loading the precompiled header and parsing the Qt headers beyond it, some seconds each, which was
# most of a full build; a batch pays once. TAVRIN_UNITY_BUILD=OFF compiles file by file (quicker rebuilds
# after an edit). Sources that define a file-local name another source of their target defines too are
# compiled on their own (tavrin_unity_exclusions below).
option(TAVRIN_UNITY_BUILD "Compile each target's sources in batches" ON)
if(TAVRIN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 32)
endif()

# Qt headers are the bulk of every translation unit; share one precompiled header.
set(TAVRIN_QT_PCH <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QStringList>
                  <QtCore/QHash> <QtCore/QMap> <QtCore/QVariant> <QtCore/QDebug>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()

# One precompiled header for all libraries and one for all test programs: each is some 150 MB, too much
# to keep one per target on a small CI disk. The targets share compile options, so the header is valid
# for every one of them (-Winvalid-pch would say otherwise).
function(tavrin_lib_pch target)
  if(target STREQUAL "tavrin_foundation")
    target_precompile_headers(${target} PRIVATE ${TAVRIN_QT_PCH})
  else()
    target_precompile_headers(${target} REUSE_FROM tavrin_foundation)
  endif()
endfunction()

function(tavrin_test_pch target)
  if(target STREQUAL "tavrin_foundation_tests")
    target_precompile_headers(${target} PRIVATE ${TAVRIN_QT_PCH} <gtest/gtest.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM tavrin_foundation_tests)
  endif()
endfunction()

# _tavrin_all_folders(<out>): the source folders of the build, this one and all below it.
function(_tavrin_all_folders out)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs dir)
    list(APPEND all ${dir})
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# tavrin_unity_exclusions()
# Sources compiled on their own in a unity build: each defines a file-local name (a helper in an anonymous
# namespace, a command id, a constant) that another source of its target defines too, or opens a namespace
# the others do not expect. Source properties belong to a folder, so they are set in every folder.
# A new clash shows as a redefinition error in a Unity/unity_*.cxx unit: add the file here.
set(TAVRIN_UNITY_EXCLUDED
  src/app/mainwindow_device.cpp src/app/mainwindow_editcmds.cpp src/app/mainwindow_filecmds.cpp
  src/app/mainwindow_memcmds.cpp src/app/mainwindow_open.cpp src/app/mainwindow_projcmds.cpp
  src/app/mainwindow_showcmds.cpp src/app/mainwindow_sysvarcmds.cpp src/app/mainwindow_utilcmds.cpp
  src/app/mainwindow_windows.cpp src/app/mainwindowform.cpp
  src/device/devicehooks.cpp src/device/devicelistener.cpp
  src/gui/breakpoints/watchpointdialog.cpp
  src/gui/dialogs/hostinterfacedialog.cpp src/gui/dialogs/preferencesdialog.cpp
  src/gui/dialogs/projectwizard.cpp src/gui/dialogs/targetinterfacedialog.cpp
  src/gui/dialogs/vantlesettingsdialog.cpp src/gui/dialogs/welcomescreen.cpp
  src/gui/disasm/disasmlines.cpp
  src/gui/framework/fonts.cpp src/gui/framework/toolbar.cpp
  src/gui/graphs/datagraphwindow.cpp src/gui/graphs/graphoffset.cpp src/gui/graphs/graphwidget.cpp
  src/gui/graphs/powergraphwindow.cpp
  src/gui/memory/memorywindow_form.cpp src/gui/memory/memorywindow_nav.cpp src/gui/memory/memusagewindow.cpp
  src/gui/profile/cpfilterdialog.cpp src/gui/profile/cptree.cpp
  src/gui/source/quickfind.cpp src/gui/source/sourcenav.cpp src/gui/source/sourcewindow.cpp
  src/gui/trace/timelinewindow.cpp src/gui/trace/tracetimingdialog.cpp
  src/gui/variables/callstackwindow.cpp src/gui/variables/registerwindow.cpp
  src/gui/variables/symbolswindow.cpp
  src/rtos/pluginwindow.cpp
  src/script/projectwriteback.cpp src/script/vscript.cpp
  src/symbols/elf_die.cpp src/symbols/elf_lines.cpp src/symbols/elf_load.cpp src/symbols/symindex.cpp
  src/symbols/symlines.cpp src/symbols/symlists.cpp src/symbols/symloc.cpp src/symbols/symsearch.cpp
  src/symbols/symsrcfiles.cpp src/symbols/symsrclines.cpp
  tests/app/session/test_commands_qemu.cpp
  tests/app/test_execcmds.cpp tests/app/test_filecmds.cpp tests/app/test_mainwindow.cpp
  tests/app/test_userfile.cpp
  tests/coreplugin/objdump_compare.cpp tests/coreplugin/unwind_test.cpp
  tests/expr/test_parse.cpp
  tests/foundation/test_log.cpp tests/foundation/test_numparse.cpp
  tests/gui/breakpoints/test_bpdialogs.cpp
  tests/gui/graphs/test_graphcommands.cpp tests/gui/graphs/test_graphpower.cpp
  tests/gui/graphs/test_graphpowerevents.cpp tests/gui/graphs/test_graphtables.cpp
  tests/gui/profile/test_cpreport.cpp
  tests/gui/trace/test_timeline.cpp
  tests/probe/test_framing.cpp
  tests/script/test_commandline.cpp
  tests/symbols/test_analysis_srcfiles.cpp tests/symbols/test_corner_fixtures.cpp
  tests/symbols/test_elf_dwarf.cpp tests/symbols/test_elf_types.cpp tests/symbols/test_elf_walk_reader.cpp
  tests/symbols/test_funcs_fixtures.cpp tests/symbols/test_lines_search.cpp tests/symbols/test_loc_symloc.cpp
  tests/symbols/test_model_lifecycle.cpp tests/symbols/test_model_lists.cpp
)
function(tavrin_unity_exclusions)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  list(TRANSFORM TAVRIN_UNITY_EXCLUDED PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  _tavrin_all_folders(folders)
  foreach(dir ${folders})
    set_source_files_properties(${files} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# tavrin_unity_batch_warnings()
# A unity batch includes its sources, so GCC takes each of them for a header and warns (-Wsubobject-linkage)
# of every class with external linkage that builds on one in an anonymous namespace: each test of a
# fixture kept file-local, for one. Each source is still a unit of its own, so the warning is off in the
# batches alone: a source compiled on its own, and a build without batches, still warn of a real header's.
function(tavrin_unity_batch_warnings)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(code [[
#if defined(__cplusplus) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
]])
  _tavrin_all_folders(folders)
  foreach(dir ${folders})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(unity ${target} UNITY_BUILD)
      if(unity)
        set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "${code}")
      endif()
    endforeach()
  endforeach()
endfunction()

# tavrin_automoc_where_needed()
# AUTOMOC gives every target a moc step and a compiled mocs_compilation.cpp, which loads the precompiled
# header like any source: for the test, fuzz and benchmark programs without a QObject of their own that is
# a hundred compiles of nothing. Called once all targets exist: a program or object library none of whose
# sources (nor the header beside each) declares a meta-object keeps no moc step. A generated source is
# taken as needing moc.
function(tavrin_automoc_where_needed)
  _tavrin_all_folders(folders)
  set(targets)
  foreach(dir ${folders})
    get_property(t DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${t})
  endforeach()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc OR NOT type MATCHES "^(EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(needed FALSE)
    foreach(src ${sources})
      if(src MATCHES "\\$<")
        set(needed TRUE)
        break()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
      get_filename_component(stem ${path} NAME_WLE)
      get_filename_component(folder ${path} DIRECTORY)
      foreach(file ${path} ${folder}/${stem}.h ${folder}/${stem}.hpp)
        if(file STREQUAL path AND NOT EXISTS ${file})
          set(needed TRUE)
        elseif(EXISTS ${file})
          file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|\\.moc\"")
          if(hits)
            set(needed TRUE)
          endif()
        endif()
      endforeach()
      if(needed)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()
