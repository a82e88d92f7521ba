# ccache when present, lld for linking: keeps cold and warm builds short on small CI machines.
find_program(TAVRIN_CCACHE ccache)
if(TAVRIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${TAVRIN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRIN_CCACHE})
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
