# The Windows package: a ZIP that a bench unpacks anywhere (cpack -G ZIP in the Windows
# build). The programs and the DLL link their runtimes statically (cmake/mingw-i686.cmake),
# so nothing else needs installing beside them.
#   bin/       benchsource.dll, benchsource-meter.dll, benchtool.exe, benchrun.exe
#   include/   bench_source.h, bench_meter.h
#   lib/       libbenchsource.dll.a and libbenchsource-meter.dll.a, the import libraries,
#              and benchsource.def and benchsource-meter.def, from which other toolchains
#              make theirs
#   sim/       benchsim.exe with its GPIB-32.DLL, in a folder of their own
#   README-windows.txt
install(TARGETS benchsource benchsource_meter RUNTIME DESTINATION bin ARCHIVE DESTINATION lib PUBLIC_HEADER DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/benchsource.def ${PROJECT_SOURCE_DIR}/cmake/benchsource-meter.def DESTINATION lib)
install(TARGETS benchtool benchrun RUNTIME DESTINATION bin)
install(TARGETS benchsim RUNTIME DESTINATION sim)
# The simulator's GPIB-32.DLL is loaded by path; its import library is of no use.
install(TARGETS gpib32 RUNTIME DESTINATION sim ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
# A Windows text file: CR LF line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt ${PROJECT_BINARY_DIR}/README-windows.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME benchsource)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME benchsource-${PROJECT_VERSION}-win32)
set(CPACK_STRIP_FILES ON)
include(CPack)
