# resultstore: the SQLite and PostgreSQL stores, with the schema built in.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED libpq)
find_package(nlohmann_json REQUIRED)
set(RESULTS_SCHEMA_FILE ${CMAKE_CURRENT_SOURCE_DIR}/results/schema.sql)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RESULTS_SCHEMA_FILE})
file(READ ${RESULTS_SCHEMA_FILE} RESULTS_SCHEMA)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/results/store/schema_sql.h.in
               ${CMAKE_BINARY_DIR}/generated/results/store/schema_sql.h @ONLY)
# The schema's version and columns for the store's statements, read from the same file
# (the Python package's benchsource/_schema.py is made by the same script).
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
set(RESULTS_SCHEMA_FACTS ${CMAKE_CURRENT_SOURCE_DIR}/results/schema_facts.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RESULTS_SCHEMA_FACTS})
execute_process(COMMAND ${Python3_EXECUTABLE} ${RESULTS_SCHEMA_FACTS} ${RESULTS_SCHEMA_FILE}
                        ${CMAKE_BINARY_DIR}/generated/results/store/schema_facts.h COMMAND_ERROR_IS_FATAL ANY)
add_library(resultstore STATIC
  results/store/location.cpp results/store/sqlite_store.cpp results/store/postgres_store.cpp
  results/store/recording.cpp results/store/run_writer.cpp results/store/sql_store.cpp
  results/store/libpq_library.cpp results/store/pg_connection.cpp results/store/line_notify.cpp
  results/store/run_file.cpp results/store/line_figures.cpp results/store/line_day.cpp)
target_include_directories(resultstore PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# The recording attaches to the recorder (floor_listeners, above the platform floor) and
# holds the stop signals; the PostgreSQL store gives up a wait when a held stop signal comes.
target_link_libraries(resultstore PUBLIC floor_listeners PkgConfig::SQLITE3 nlohmann_json::nlohmann_json)
# libpq is loaded by name (libpq.so.5) when a PostgreSQL store is opened, so that the
# programs do not load it and the two dozen libraries it needs at every start: only its
# header is used here. The packages depend on libpq5 for it (cmake/packaging.cmake).
target_include_directories(resultstore PRIVATE ${LIBPQ_INCLUDE_DIRS})
target_link_libraries(resultstore PRIVATE ${CMAKE_DL_LIBS})
