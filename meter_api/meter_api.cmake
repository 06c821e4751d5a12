# The voltmeter library, libbenchsource-meter.so.1 (benchsource-meter.dll): the six
# bench_meter_* functions of bench_meter.h and nothing else, at version node
# BENCHSOURCE_METER_1.0. It is a library of its own beside libbenchsource, whose exports
# stay the eight bench_src_* functions; it holds the meter driver and the floors below
# it, and compiles against an include tree of those floors' folders and its own, so that
# it can reach neither the instrument's IO service nor libbenchsource's interface.
set(tree ${PROJECT_BINARY_DIR}/floors/meter_api)
file(MAKE_DIRECTORY ${tree})
foreach(folder IN LISTS BENCHSOURCE_METER_FOLDERS ITEMS meter_api)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
endforeach()

if(WIN32)
  # Exported undecorated through the .def file, with its import library.
  add_library(benchsource_meter SHARED meter_api/meter_api.cpp cmake/benchsource-meter.def)
  target_compile_definitions(benchsource_meter PRIVATE BENCH_METER_BUILDING_DLL)
  set_target_properties(benchsource_meter PROPERTIES PREFIX "" OUTPUT_NAME benchsource-meter)
else()
  add_library(benchsource_meter SHARED meter_api/meter_api.cpp)
  target_link_options(benchsource_meter PRIVATE
    "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/benchsource-meter.map")
  set_target_properties(benchsource_meter PROPERTIES
    OUTPUT_NAME benchsource-meter VERSION ${PROJECT_VERSION} SOVERSION 1
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/benchsource-meter.map)
endif()
target_include_directories(benchsource_meter PRIVATE ${tree})
target_link_libraries(benchsource_meter PRIVATE ${BENCHSOURCE_METER_FLOOR})
set_target_properties(benchsource_meter PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON PUBLIC_HEADER meter_api/bench_meter.h)
