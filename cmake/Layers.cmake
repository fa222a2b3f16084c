# Each library reaches the headers of another only through that library's own include root,
# a folder of links in the build tree. A source that includes a layer its library does not
# link therefore fails to compile, and an upward dependency cannot creep in unseen.
#
#   keldor_expose(target folder...)   folders relative to CMAKE_CURRENT_SOURCE_DIR
function(keldor_expose target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(source ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ABSOLUTE)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# A static library of the layer with the sources of the given folders.
function(keldor_layer target)
  set(sources)
  foreach(folder IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_compile_options(${target} PRIVATE ${KELDOR_WARNINGS})
  keldor_expose(${target} ${ARGN})
endfunction()
