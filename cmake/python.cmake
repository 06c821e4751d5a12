# The Python package benchsource, where Debian's python3 looks for it, with the C headers
# beside it for C clients of the package's tests; the package itself holds the header's
# enumerations (_header.py) and needs no header to import.
set(BENCHSOURCE_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "where the benchsource Python package is installed, relative to the prefix")
# py.typed tells type checkers that the package is annotated (PEP 561).
# The report's templates and the station's pages, script and style sheet go with it.
install(DIRECTORY python/benchsource DESTINATION ${BENCHSOURCE_PYTHON_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "*.html" PATTERN "*.js" PATTERN "*.css"
        PATTERN "__pycache__" EXCLUDE)
install(FILES source/bench_source.h meter_api/bench_meter.h DESTINATION ${BENCHSOURCE_PYTHON_DIR}/benchsource COMPONENT python)

# The station: the package's benchstation command, and its suites against a real station
# process, benchsim and Chromium, each a ctest of its own so that they run side by side.
# They need Debian's python3 with pytest, aiohttp, jinja2 and selenium (scripts/deps.sh).
if(BENCHSOURCE_TESTS AND NOT WIN32)
  set(BENCHSOURCE_STATION_PYTHON "")
  foreach(candidate /usr/bin/python3 python3)
    execute_process(COMMAND ${candidate} -c "import pytest, aiohttp, jinja2, selenium"
                    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    if(missing EQUAL 0)
      set(BENCHSOURCE_STATION_PYTHON ${candidate})
      break()
    endif()
  endforeach()
  if(BENCHSOURCE_STATION_PYTHON)
    # A sanitized library loads into the interpreter only after the sanitizer runtimes.
    set(station_preload "")
    if(BENCHSOURCE_SANITIZE)
      set(runtimes "")
      foreach(runtime libasan.so libubsan.so)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(APPEND runtimes "${path}:")
      endforeach()
      set(station_preload "LD_PRELOAD=${runtimes}" "ASAN_OPTIONS=detect_leaks=0")
    endif()
    set(station_environment "PYTHONPATH=${PROJECT_SOURCE_DIR}/python;BUILD_DIR=${PROJECT_BINARY_DIR};BENCHSOURCE_LIBRARY=$<TARGET_FILE:benchsource>;BENCHSOURCE_BENCHRUN=$<TARGET_FILE:benchrun>;PYTHONDONTWRITEBYTECODE=1")
    file(GLOB station_suites CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/tests/test_station*.py)
    foreach(suite ${station_suites})
      get_filename_component(name ${suite} NAME_WE)
      string(REPLACE "test_station" "python.station" test_name ${name})
      set(wrapper "")
      set(environment "${station_environment}")
      if(test_name MATCHES "^python\\.station_(postgres|line)$" AND PG_VIRTUALENV)
        # A throw-away PostgreSQL cluster of its own, as python.postgres has; the
        # sanitizer runtimes go to the interpreter only, never to PostgreSQL's programs.
        set(wrapper ${PG_VIRTUALENV} -t -- env ${station_preload})
      else()
        list(APPEND environment ${station_preload})
      endif()
      add_test(NAME ${test_name}
        COMMAND ${wrapper} ${BENCHSOURCE_STATION_PYTHON} -m pytest -p benchsource.pytest_plugin -p no:cacheprovider
                --benchsim=$<TARGET_FILE:benchsim> ${suite})
      if(wrapper)
        set_tests_properties(${test_name} PROPERTIES RUN_SERIAL ON)
      endif()
      set_tests_properties(${test_name} PROPERTIES TIMEOUT 900 ENVIRONMENT "${environment}")
    endforeach()
  else()
    message(STATUS "python3 lacks pytest, aiohttp, jinja2 or selenium: the station's tests are not run (scripts/deps.sh)")
  endif()
endif()

# The benchstation command, for Debian's python3 (the package is where it looks).
install(PROGRAMS packaging/station/benchstation DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT python)

# On a bench machine: the station as a systemd service of the system user benchsource,
# its settings in /etc/benchsource, its store in /var/lib/benchsource (StateDirectory).
set(BENCHSOURCE_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where benchstation.service goes, relative to the install prefix (or absolute)")
install(FILES packaging/station/benchstation.service DESTINATION ${BENCHSOURCE_SYSTEMD_UNIT_DIR} COMPONENT python)
install(FILES packaging/station/station.toml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/benchsource COMPONENT python)
