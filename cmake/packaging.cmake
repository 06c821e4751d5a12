# Debian packages of the install parts (cmake/install.cmake), made by cpack -G DEB
# (scripts/package.sh): libbenchsource1 (with the voltmeter library), libbenchsource-dev
# and benchsource-tools.
set(BENCHSOURCE_MAINTAINER "benchsource developers <benchsource@example.org>" CACHE STRING
    "The Maintainer of the Debian packages")
set(BENCHSOURCE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
set(BENCHSOURCE_PACKAGES runtime:libbenchsource1 dev:libbenchsource-dev tools:benchsource-tools python:python3-benchsource)

# Each package's copyright and changelog, which Debian asks of every package; only
# the packages carry them, not a plain `cmake --install`.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${BENCHSOURCE_DEBIAN_DIR}/changelog > ${changelog}
  DEPENDS ${BENCHSOURCE_DEBIAN_DIR}/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${changelog})
foreach(entry IN LISTS BENCHSOURCE_PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${BENCHSOURCE_DEBIAN_DIR}/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME benchsource)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BENCHSOURCE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # the shlibs file: only the runtime has a soname
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${BENCHSOURCE_DEBIAN_DIR}/runtime/triggers)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# The tools load libpq by name for a PostgreSQL store (dpkg-shlibdeps does not see it);
# its own dependencies are appended to this one.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libpq5")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  ${BENCHSOURCE_DEBIAN_DIR}/tools/postinst ${BENCHSOURCE_DEBIAN_DIR}/tools/postrm)
# The Python package, its report and the station (Debian's python3 and its packages).
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= 3.11), python3-aiohttp, python3-jinja2, python3-matplotlib, adduser, libbenchsource1 (= ${PROJECT_VERSION}), benchsource-tools (= ${PROJECT_VERSION})")
# chromium prints the report as a PDF.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "chromium, python3-psycopg2, python3-pytest")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/station/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/station/postinst ${PROJECT_SOURCE_DIR}/packaging/station/prerm
  ${PROJECT_SOURCE_DIR}/packaging/station/postrm)

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "libbenchsource1" DESCRIPTION
  "driver library of the bench voltage source
libbenchsource drives the precision bench voltage source over USB: it finds
an instrument by its ID and sets its output and offset voltages, hardware
switches, voltage steps, calibration and user bits through eight C functions.
libbenchsource-meter reads the bench's voltmeter over GPIB, LAN or USBTMC
through six C functions of its own.")
cpack_add_component(dev DISPLAY_NAME "libbenchsource-dev" DEPENDS runtime DESCRIPTION
  "driver library of the bench voltage source - development files
The C headers bench_source.h and bench_meter.h with the functions' result
codes, the links to the shared libraries, their pkg-config files and the CMake
package (find_package(benchsource)) for programs that drive the bench voltage
source and read its voltmeter.")
cpack_add_component(tools DISPLAY_NAME "benchsource-tools" DESCRIPTION
  "console tool and simulator of the bench voltage source
benchtool lists the instrument's USB boards, tests the USB link, reads and
writes the instrument's memory, serves its host I/O and runs its diagnostics
and functional tests against a GPIB voltmeter. benchrun runs a unit's tests
unattended and says the verdict in its exit status. benchsim simulates the
boards and the voltmeter, so that all of it runs without hardware. The udev
rule lets members of the plugdev group open the boards.")
cpack_add_component(python DISPLAY_NAME "python3-benchsource" DESCRIPTION
  "Python package and operator station of the bench voltage source
The benchsource package binds the driver library, reads the run events and
the results store, writes the test report and runs benchsim for pytest.
benchstation is the operator station of one bench in the browser: a card per
board, runs started by serial and followed live, the history of the results
store. benchstation.service runs it as the system user benchsource.")
