# Where a Linux user expects the pieces: the header and library for clients, the tool,
# the simulator and its GPIB library, the udev rule, pkg-config and CMake package files.
include(CMakePackageConfigHelpers)

set(BENCHSOURCE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the install prefix (or absolute)")
set(BENCHSOURCE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/benchsource")

target_include_directories(benchsource INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS benchsource EXPORT benchsourceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS benchtool benchsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS benchsim-gpib LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/udev/60-benchsource.rules)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-benchsource.rules DESTINATION ${BENCHSOURCE_UDEV_RULES_DIR})
endif()

# pkg-config: the prefix is found from the .pc file's own place, so that the tree can be
# installed under any prefix (cmake --install --prefix) and still be right.
file(RELATIVE_PATH BENCHSOURCE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" BENCHSOURCE_PC_TO_PREFIX "${BENCHSOURCE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/benchsource.pc.in ${PROJECT_BINARY_DIR}/benchsource.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/benchsource.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT benchsourceTargets NAMESPACE benchsource:: DESTINATION ${BENCHSOURCE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/benchsourceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/benchsourceConfig.cmake INSTALL_DESTINATION ${BENCHSOURCE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/benchsourceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/benchsourceConfig.cmake ${PROJECT_BINARY_DIR}/benchsourceConfigVersion.cmake
  DESTINATION ${BENCHSOURCE_CMAKE_DIR})
