"""Reading the results store: the runs a real diagnostics session recorded, as benchresults exports them."""
import pytest

from benchsource.results import Store, StoreError
from session import diagnostics, exported


@pytest.fixture(scope="module")
def store_folder(request, tmp_path_factory):
    """A store holding a healthy board's basic and output runs and a faulty board's basic run."""
    benchsim = request.config.getoption("--benchsim") or "benchsim"
    folder = tmp_path_factory.mktemp("store")
    diagnostics(benchsim, folder, "7\n8,10\n99\n")
    diagnostics(benchsim, folder, "7\n99\n", ["--fault", "minor-gain"], unit="SN-0043")
    return folder


def test_runs_read_back_as_benchresults_exports_them(store_folder):
    with Store(store_folder / "data" / "results.sqlite") as store:
        runs = store.runs()
        assert [(run.kind, run.unit, run.verdict) for run in runs] == [
            ("basic", "SN-0042", "pass"), ("output", "SN-0042", "pass"), ("basic", "SN-0043", "fail")]
        for summary in runs:
            run = store.run(summary.id[:8])
            assert run.as_record() == exported(store_folder, run.id)
            assert (run.line_count, run.failed_count) == (len(run.lines), sum(not l.passed for l in run.lines))
        assert runs[2].failed_count == 2


@pytest.mark.parametrize("filters, expected", [
    ({"unit": "SN-0043"}, ["basic"]),
    ({"kind": "output"}, ["output"]),
    ({"verdict": "pass", "instrument": 0, "station": "bench-7"}, ["basic", "output"]),
    ({"station": "elsewhere"}, []),
    ({"instrument": "0", "unit": "SN-0042"}, ["basic", "output"]),
    ({"instrument": "00"}, []),  # not the text of an ID
    ({"instrument": "x"}, []),
    ({"since": "2000-01-01", "until": "2000-01-02"}, []),
    ({"unit": "x' OR '1'='1"}, []),
])
def test_filters_select_as_benchresults_list_does(store_folder, filters, expected):
    with Store(store_folder / "data" / "results.sqlite") as store:
        assert [run.kind for run in store.runs(**filters)] == expected


def test_history_brings_the_lines_and_a_missing_store_is_named(store_folder, tmp_path):
    with Store(store_folder / "data" / "results.sqlite") as store:
        runs = store.runs(unit="SN-0042", lines=True)
        assert [len(run.lines) for run in runs] == [run.line_count for run in runs]
        assert runs[0].lines == store.run(runs[0].id).lines
        with pytest.raises(KeyError):
            store.run("")
    with pytest.raises(StoreError, match="no results store at"):
        Store(tmp_path / "absent.sqlite")
