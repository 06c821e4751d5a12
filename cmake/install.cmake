# Where a Linux user expects the pieces, in three parts that the Debian packages follow
# (cmake/packaging.cmake): `runtime`, the shared library; `dev`, the header, the link,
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

install(TARGETS benchsource EXPORT benchsourceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(TARGETS benchtool benchrun benchsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET benchresults)
  install(TARGETS benchresults RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
install(TARGETS benchsim-gpib LIBRARY DESTINATION ${BENCHSIM_GPIB_DIR} COMPONENT tools NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-benchsource.rules
  DESTINATION ${BENCHSOURCE_UDEV_RULES_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/completion/benchtool ${PROJECT_SOURCE_DIR}/completion/benchrun
  ${PROJECT_SOURCE_DIR}/completion/benchsim
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)

# pkg-config: the prefix is found from the .pc file's own place, so that the tree can be
# installed under any prefix (cmake --install --prefix) and still be right.
file(RELATIVE_PATH BENCHSOURCE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" BENCHSOURCE_PC_TO_PREFIX "${BENCHSOURCE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/benchsource.pc.in ${PROJECT_BINARY_DIR}/benchsource.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/benchsource.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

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

# Man pages, compressed as Debian ships them (gzip -n: no name or time, so the same
# page gives the same bytes).
set(BENCHSOURCE_MAN_PAGES man1/benchtool.1:tools man1/benchrun.1:tools man1/benchsim.1:tools man3/libbenchsource.3:dev)
foreach(entry IN LISTS BENCHSOURCE_MAN_PAGES)
  string(REGEX MATCH "^(man[0-9])/([^:]+):(.+)$" _ "${entry}")
  set(section ${CMAKE_MATCH_1})
  set(page ${CMAKE_MATCH_2})
  set(component ${CMAKE_MATCH_3})
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page})
  list(APPEND BENCHSOURCE_COMPRESSED_PAGES ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section} COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${BENCHSOURCE_COMPRESSED_PAGES})

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
