# Include roots per layer library. A library's sources and its users see "<layer>/<header>.h" only for
# its own headers and those of the libraries it links, so an upward include fails to compile instead of
# relying on convention. Each root is a folder in the build tree with links to the layer's headers:
#   include/<layer>/<layer>/x.h          public headers, for the library and everything that links it
#   include-private/<layer>/<layer>/...  the whole folder, for the library itself and its own tests

# A layer name may be a path ("gui/framework"): each window library under src/gui/ gets its own roots, so
# that "gui/framework/x.h" is found by the framework's users and "gui/source/y.h" only by the source window's.
# tavrin_layer_includes(<target> <layer> [PRIVATE_HEADERS h.h ...] [SUBDIRS dir ...])
# SUBDIRS: folders of the layer whose headers are public too, as "<layer>/<dir>/x.h".
function(tavrin_layer_includes target layer)
  cmake_parse_arguments(L "" "" "PRIVATE_HEADERS;SUBDIRS" ${ARGN})
  set(pub_root ${CMAKE_BINARY_DIR}/include/${layer})
  set(priv_root ${CMAKE_BINARY_DIR}/include-private/${layer})
  file(REMOVE_RECURSE ${pub_root} ${priv_root})
  file(MAKE_DIRECTORY ${pub_root}/${layer} ${priv_root})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(h ${headers})
    get_filename_component(name ${h} NAME)
    if(NOT name IN_LIST L_PRIVATE_HEADERS)
      file(CREATE_LINK ${h} ${pub_root}/${layer}/${name} SYMBOLIC)
    endif()
  endforeach()
  # A layer name may have folders ("gui/framework"): the link's parent folder must exist.
  get_filename_component(priv_parent ${priv_root}/${layer} DIRECTORY)
  file(MAKE_DIRECTORY ${priv_parent})
  foreach(sub ${L_SUBDIRS})
    file(MAKE_DIRECTORY ${pub_root}/${layer}/${sub})
    file(GLOB sub_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.h)
    foreach(h ${sub_headers})
      get_filename_component(name ${h} NAME)
      if(NOT name IN_LIST L_PRIVATE_HEADERS)
        file(CREATE_LINK ${h} ${pub_root}/${layer}/${sub}/${name} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${priv_root}/${layer} SYMBOLIC)
  # The private root comes first so that the library's own sources resolve every header through it.
  target_include_directories(${target} BEFORE PRIVATE ${priv_root})
  target_include_directories(${target} PUBLIC ${pub_root})
  set_property(GLOBAL PROPERTY TAVRIN_PRIVATE_ROOT_${layer} ${priv_root})
endfunction()

# tavrin_layer_private_access(<target> <layer>): a test of the layer may read its private headers.
function(tavrin_layer_private_access target layer)
  get_property(root GLOBAL PROPERTY TAVRIN_PRIVATE_ROOT_${layer})
  if(NOT root)
    message(FATAL_ERROR "no layer '${layer}' defined before ${target}")
  endif()
  target_include_directories(${target} BEFORE PRIVATE ${root})
endfunction()
