import pytest

import benchsource


@pytest.fixture
def library():
    """The library from BENCHSOURCE_LIBRARY (or the usual places), results returned."""
    return benchsource.Library(check=False)
