"""The README's production test, as it is printed there, so that it keeps working."""
import os

import pytest

from benchsource import report
from benchsource.results import Store
from benchsource.session import Session, SessionError, find_benchrun

try:
    _program = find_benchrun()
except SessionError as error:
    pytest.skip(str(error), allow_module_level=True)
if not os.access(_program, os.X_OK):
    pytest.skip(f"benchrun not built: {_program}", allow_module_level=True)


# As in the README from here on.
def test_basic_tests_of_a_unit(benchsim, tmp_path, record_property):
    result = Session(board=0, unit="SN-0042", operator="line-3", cwd=tmp_path).run("basic")
    with Store(tmp_path / "data" / "results.sqlite") as store:
        page = report.build(store, run_id=result.runs[0].id)[0]
    (tmp_path / "report.html").write_text(page, encoding="utf-8")
    record_property("report", str(tmp_path / "report.html"))  # into --junitxml's file
    assert result.verdict == "pass", [line.name for line in result.failed_lines]
