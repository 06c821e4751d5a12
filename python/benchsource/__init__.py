"""Python binding of the bench source library (benchsource.Library) and its voltmeter
(benchsource.Meter), a simulated bench
(benchsource.sim) with a pytest fixture (benchsource.pytest_plugin); the recorded runs
(benchsource.results) and their report (python3 -m benchsource.report); the run events
(benchsource.events) and a unit's tests run by benchrun (benchsource.session)."""
import enum as _enum_types
import typing as _typing

# Each name as itself: the package's names (PEP 484's explicit re-export).
from ._version import __version__ as __version__
from .library import LIBRARY_VARIABLE as LIBRARY_VARIABLE
from .library import BenchSourceError as BenchSourceError
from .library import CalibrationType as CalibrationType
from .library import Error as Error
from .library import HardwareConfig as HardwareConfig
from .library import Library as Library
from .library import OutputRange as OutputRange
from .library import error_name as error_name
from .library import load_library as load_library
from .meter import Meter as Meter
from .meter import MeterError as MeterError
from .meter import MeterResult as MeterResult

# The C names at module level too, as a C program sees them.
for _enum in (OutputRange, HardwareConfig, CalibrationType, Error, MeterResult):
    globals().update(_enum.__members__)
del _enum

if _typing.TYPE_CHECKING:
    # Those names come from the header at import: to a type checker, any other name of
    # the package is one of them.
    def __getattr__(name: str) -> _enum_types.IntEnum: ...
