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
endif()

find_program(TAVRIN_LLD ld.lld)
if(TAVRIN_LLD)
  add_link_options(-fuse-ld=lld)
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
