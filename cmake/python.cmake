# The Python package benchsource, where Debian's python3 looks for it, with the C header
# beside it for C clients of the package's tests; the package itself holds the header's
# enumerations (_header.py) and needs no header to import.
set(BENCHSOURCE_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
    "where the benchsource Python package is installed, relative to the prefix")
# py.typed tells type checkers that the package is annotated (PEP 561).
install(DIRECTORY python/benchsource DESTINATION ${BENCHSOURCE_PYTHON_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES source/bench_source.h DESTINATION ${BENCHSOURCE_PYTHON_DIR}/benchsource COMPONENT python)
