"""The package as cmake --install lays it out: found by python3 under the prefix, with the
header beside it and the library in the prefix's library folder, no setting needed; the
report's templates in it and in the wheel pip builds."""
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

from test_report import run_ids, store  # noqa: F401 (the store fixture)


def test_installed_package_finds_its_header_and_library(tmp_path, benchsim):
    build = os.environ.get("BUILD_DIR")
    if not build:
        pytest.skip("BUILD_DIR (the CMake build folder) not set")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    package = prefix / "lib/python3/dist-packages/benchsource"
    assert (package / "bench_source.h").read_bytes() == (Path(__file__).parents[2] / "source/bench_source.h").read_bytes()
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("BENCHSOURCE_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(package.parent)
    script = ("import benchsource, benchsource.header as h; print(benchsource.__file__, h.find_header()); "
              "lib = benchsource.Library(echo=False); print(lib.init(0).name, lib.close().name)")
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True, check=True)
    assert run.stdout == f"{package}/__init__.py {package}/bench_source.h\nBNCH_SRC_ERR_NONE BNCH_SRC_ERR_NONE\n"


@pytest.mark.benchsim(meter_bus="tcp")
def test_installed_package_finds_the_meter_library_and_its_header(tmp_path, benchsim):
    build = os.environ.get("BUILD_DIR")
    if not build:
        pytest.skip("BUILD_DIR (the CMake build folder) not set")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    package = prefix / "lib/python3/dist-packages/benchsource"
    source = Path(__file__).parents[2] / "meter_api/bench_meter.h"
    assert (package / "bench_meter.h").read_bytes() == source.read_bytes()
    assert (prefix / "include/bench_meter.h").read_bytes() == source.read_bytes()
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("BENCHSOURCE_LIBRARY", "BENCHSOURCE_METER_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(package.parent)
    script = (f"import benchsource; m = benchsource.Meter({benchsim.meter_url!r}, echo=False); "
              "print(m.identification, m.close().name)")
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True, check=True)
    assert run.stdout == "BENCHSIM-DMM BENCH_METER_OK\n"


def test_installed_package_has_its_schema_facts_and_is_marked_typed(tmp_path):
    build = os.environ.get("BUILD_DIR")
    if not build:
        pytest.skip("BUILD_DIR (the CMake build folder) not set")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    package = prefix / "lib/python3/dist-packages/benchsource"
    source = Path(__file__).parents[1] / "benchsource"
    assert (package / "py.typed").read_bytes() == (source / "py.typed").read_bytes()
    assert (package / "_schema.py").read_bytes() == (source / "_schema.py").read_bytes()
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(package.parent)
    script = "import benchsource.results as r; print(r.__file__, r.SCHEMA_VERSION)"
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True, check=True)
    assert run.stdout == f"{package}/results.py 6\n"


def test_package_imports_and_calls_with_the_runtime_library_alone(tmp_path, benchsim):
    # A package installed without the C header (pip, or only the runtime package) still
    # has its enumerations: the header's reader is not even imported.
    package = tmp_path / "site" / "benchsource"
    shutil.copytree(Path(__file__).parents[1] / "benchsource", package,
                    ignore=shutil.ignore_patterns("__pycache__", "*.h"))
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(package.parent)
    script = ("import sys, benchsource; lib = benchsource.Library(echo=False); "
              "print(lib.init(0).name, lib.close().name, 'benchsource.header' in sys.modules)")
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True, check=True)
    assert run.stdout == "BNCH_SRC_ERR_NONE BNCH_SRC_ERR_NONE False\n"


def test_the_installed_and_the_packaged_report_carry_its_templates(tmp_path, store):  # noqa: F811
    build = os.environ.get("BUILD_DIR")
    if not build:
        pytest.skip("BUILD_DIR (the CMake build folder) not set")
    source = Path(__file__).parents[1]
    templates = sorted(path.relative_to(source).as_posix() for path in (source / "benchsource/templates").rglob("*")
                       if path.is_file())
    assert "benchsource/templates/report/run.html" in templates
    # cmake --install: the report made with the installed package is the tree's.
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    pages = []
    for where in (prefix / "lib/python3/dist-packages", source):
        environment = dict(os.environ, PYTHONPATH=str(where))
        output = tmp_path / f"{len(pages)}.html"
        subprocess.run([sys.executable, "-m", "benchsource.report", "--store", str(store), "--run", run_ids(store)[2],
                        "-o", str(output)], env=environment, cwd=tmp_path, check=True, capture_output=True)
        pages.append(output.read_bytes())
    assert pages[0] == pages[1] and b"<h1>Basic run of unit SN-0042</h1>" in pages[0]
    # The wheel pip builds from pyproject.toml (in a copy: the build writes beside its sources).
    copy = tmp_path / "python"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index",
                    "-w", str(tmp_path / "wheel"), str(copy)], check=True, capture_output=True, timeout=300)
    (wheel,) = (tmp_path / "wheel").glob("benchsource-*.whl")
    with zipfile.ZipFile(wheel) as packed:
        assert sorted(name for name in packed.namelist() if name.startswith("benchsource/templates/")) == templates
