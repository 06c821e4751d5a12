# Where a Linux user expects the pieces, in three parts that the Debian packages follow
# (cmake/packaging.cmake): `runtime`, the shared libraries; `dev`, the headers, the links,
# the pkg-config and CMake package files, the library's man page and the run-event
# feed's JSON Schema; `tools`, benchtool, benchrun, benchsim with its GPIB library in a
# folder of its own, the udev rule, man pages and bash completion.
include(CMakePackageConfigHelpers)

set(BENCHSOURCE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the install prefix (or absolute)")
set(BENCHSOURCE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/benchsource")
# The simulator's GPIB library is a plug-in loaded by path, not a library to link:
# it stays out of the public library folder, and benchsim finds it from its own place.
set(BENCHSIM_GPIB_DIR "${CMAKE_INSTALL_LIBDIR}/benchsource")
file(RELATIVE_PATH BENCHSIM_GPIB_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${BENCHSIM_GPIB_DIR}")
target_compile_definitions(simcore PRIVATE BENCHSIM_GPIB_FOLDER="${BENCHSIM_GPIB_FROM_BIN}")

target_include_directories(benchsource INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

target_include_directories(benchsource_meter INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The voltmeter library goes with libbenchsource: the same packages, parts and CMake package
# (benchsource::benchsource_meter).
install(TARGETS benchsource benchsource_meter EXPORT benchsourceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS benchtool benchrun benchsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET benchresults)
  install(TARGETS benchresults RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(TARGETS benchsim-gpib LIBRARY DESTINATION ${BENCHSIM_GPIB_DIR} COMPONENT tools NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-benchsource.rules
  DESTINATION ${BENCHSOURCE_UDEV_RULES_DIR} COMPONENT tools)
# pkg-config: the prefix is found from the .pc file's own place, so that the tree can be
# installed under any prefix (cmake --install --prefix) and still be right.
file(RELATIVE_PATH BENCHSOURCE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" BENCHSOURCE_PC_TO_PREFIX "${BENCHSOURCE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/benchsource.pc.in ${PROJECT_BINARY_DIR}/benchsource.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/benchsource-meter.pc.in ${PROJECT_BINARY_DIR}/benchsource-meter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/benchsource.pc ${PROJECT_BINARY_DIR}/benchsource-meter.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(EXPORT benchsourceTargets NAMESPACE benchsource:: DESTINATION ${BENCHSOURCE_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/benchsourceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/benchsourceConfig.cmake INSTALL_DESTINATION ${BENCHSOURCE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/benchsourceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/benchsourceConfig.cmake ${PROJECT_BINARY_DIR}/benchsourceConfigVersion.cmake
  DESTINATION ${BENCHSOURCE_CMAKE_DIR} COMPONENT dev)

# The JSON Schema of the run-event feed's lines (docs/events.md), for the programs that read it.
install(FILES ${PROJECT_SOURCE_DIR}/share/events.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/benchsource COMPONENT dev)

# Man pages and bash completions, made in the build tree from the templates in man/ and
# completion/: man/generate.py fills in the settings from platform/settings.h and each
# program's options from its own --help, so that neither can fall behind the programs.
# The pages are compressed as Debian ships them (gzip -n: no name or time, so the same
# page gives the same bytes).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BENCHSOURCE_GENERATE ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/man/generate.py)
set(BENCHSOURCE_SETTINGS_HEADER ${PROJECT_SOURCE_DIR}/platform/settings.h)
# benchstation's options come from its argument parser, which imports without its server.
set(BENCHSOURCE_STATION_HELP ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1
  ${Python3_EXECUTABLE} -c "__import__('benchsource.station.settings').station.settings.parser().parse_args()")
set(BENCHSOURCE_STATION_SOURCE ${PROJECT_SOURCE_DIR}/python/benchsource/station/settings.py)

# man_page(SECTION PAGE COMPONENT [PROGRAM WORD...]): PROGRAM is what is run with --help.
function(man_page section page component)
  set(generated ${PROJECT_BINARY_DIR}/man/${page})
  set(program ${ARGN})
  if(program)
    set(program -- ${program})
  endif()
  add_custom_command(OUTPUT ${generated}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${BENCHSOURCE_GENERATE} man ${PROJECT_SOURCE_DIR}/man/${page} ${generated}
      --settings ${BENCHSOURCE_SETTINGS_HEADER} ${program}
    COMMAND gzip -9n -c ${generated} > ${generated}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_SOURCE_DIR}/man/generate.py ${BENCHSOURCE_SETTINGS_HEADER}
      ${BENCHSOURCE_PAGE_DEPENDS}
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY BENCHSOURCE_GENERATED_DOCS ${generated}.gz)
  install(FILES ${generated}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section} COMPONENT ${component})
endfunction()

# completion(PROGRAM_NAME TEMPLATE [PROGRAM WORD...])
function(completion name template)
  set(generated ${PROJECT_BINARY_DIR}/completion/${name})
  if(ARGN)
    add_custom_command(OUTPUT ${generated}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion
      COMMAND ${BENCHSOURCE_GENERATE} completion ${template} ${generated} -- ${ARGN}
      DEPENDS ${template} ${PROJECT_SOURCE_DIR}/man/generate.py ${BENCHSOURCE_PAGE_DEPENDS}
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${generated}
      COMMAND ${CMAKE_COMMAND} -E copy ${template} ${generated}
      DEPENDS ${template} VERBATIM)
  endif()
  set_property(GLOBAL APPEND PROPERTY BENCHSOURCE_GENERATED_DOCS ${generated})
  install(FILES ${generated} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
endfunction()

set(BENCHSOURCE_PAGE_DEPENDS "")
man_page(man1 benchtool.1 tools)
man_page(man3 libbenchsource.3 dev)
man_page(man3 libbenchsource-meter.3 dev)
set(BENCHSOURCE_PAGE_DEPENDS benchrun)
man_page(man1 benchrun.1 tools $<TARGET_FILE:benchrun>)
completion(benchrun ${PROJECT_SOURCE_DIR}/completion/benchrun.in $<TARGET_FILE:benchrun>)
set(BENCHSOURCE_PAGE_DEPENDS benchsim)
man_page(man1 benchsim.1 tools $<TARGET_FILE:benchsim>)
completion(benchsim ${PROJECT_SOURCE_DIR}/completion/benchsim.in $<TARGET_FILE:benchsim>)
if(TARGET benchresults)
  set(BENCHSOURCE_PAGE_DEPENDS benchresults)
  man_page(man1 benchresults.1 tools $<TARGET_FILE:benchresults>)
  completion(benchresults ${PROJECT_SOURCE_DIR}/completion/benchresults.in $<TARGET_FILE:benchresults>)
endif()
set(BENCHSOURCE_PAGE_DEPENDS ${BENCHSOURCE_STATION_SOURCE})
man_page(man1 benchstation.1 python ${BENCHSOURCE_STATION_HELP})
set(BENCHSOURCE_PAGE_DEPENDS "")
completion(benchtool ${PROJECT_SOURCE_DIR}/completion/benchtool)
get_property(generated_docs GLOBAL PROPERTY BENCHSOURCE_GENERATED_DOCS)
add_custom_target(man_pages ALL DEPENDS ${generated_docs})

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
