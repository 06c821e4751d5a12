"""Python binding of the bench source library (benchsource.Library) and a simulated bench
(benchsource.sim) with a pytest fixture (benchsource.pytest_plugin); the recorded runs
(benchsource.results) and their report (python3 -m benchsource.report); the run events
(benchsource.events) and a unit's tests run by benchrun (benchsource.session)."""
from .library import (
    LIBRARY_VARIABLE,
    BenchSourceError,
    CalibrationType,
    Error,
    HardwareConfig,
    Library,
    OutputRange,
    error_name,
    load_library,
)

# The C names at module level too, as a C program sees them.
for _enum in (OutputRange, HardwareConfig, CalibrationType, Error):
    globals().update(_enum.__members__)
del _enum
