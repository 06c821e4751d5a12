# benchsource_floor(NAME FOLDER...): one floor of the system's code as a static library.
# It links the floor made before it (the one below), and compiles against an include
# tree of its own that holds only its folders and those of the floors below: an
# #include that climbs a floor is "No such file or directory" where it is written, and
# a call that climbs finds nothing to link against.
set(BENCHSOURCE_FLOOR_BELOW "")
set(BENCHSOURCE_FLOOR_FOLDERS "")
set(BENCHSOURCE_FLOOR_LIBRARIES "")

function(benchsource_floor name)
  set(folders ${BENCHSOURCE_FLOOR_FOLDERS} ${ARGN})
  set(tree ${PROJECT_BINARY_DIR}/floors/${name})
  file(MAKE_DIRECTORY ${tree})
  foreach(folder IN LISTS folders)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
  endforeach()
  set(sources "")
  foreach(folder IN LISTS ARGN)
    if(folder STREQUAL "platform")
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/common/*.cpp
           ${PROJECT_SOURCE_DIR}/platform/${BENCHSOURCE_PLATFORM}/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    endif()
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/tool/(main|run_session)\\.cpp$")  # the programs' own
  set(target floor_${name})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PRIVATE ${tree})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(BENCHSOURCE_FLOOR_BELOW)
    target_link_libraries(${target} PUBLIC ${BENCHSOURCE_FLOOR_BELOW})
  endif()
  if(WIN32)
    target_compile_definitions(${target} PUBLIC BENCH_SRC_STATIC)
  endif()
  set(BENCHSOURCE_FLOOR_BELOW ${target} PARENT_SCOPE)
  set(BENCHSOURCE_FLOOR_FOLDERS ${folders} PARENT_SCOPE)
  set(BENCHSOURCE_FLOOR_LIBRARIES ${BENCHSOURCE_FLOOR_LIBRARIES} ${target} PARENT_SCOPE)
endfunction()
