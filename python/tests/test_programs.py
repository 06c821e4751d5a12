"""Every program answers --version with the one version of the package, and --help
whole; the report without matplotlib or jinja2 says what to install."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import benchsource

ROOT = Path(__file__).parents[2]


def programs():
    build = os.environ.get("BUILD_DIR")
    if not build:
        pytest.skip("BUILD_DIR (the CMake build folder) not set")
    return {
        "benchtool": [f"{build}/benchtool"],
        "benchsim": [f"{build}/sim/benchsim"],
        "benchrun": [f"{build}/benchrun"],
        "benchresults": [f"{build}/benchresults/benchresults"],
        "benchsource.report": [sys.executable, "-m", "benchsource.report"],
    }


def test_every_program_answers_version_with_the_package_version():
    pyproject = (ROOT / "python/pyproject.toml").read_text(encoding="utf-8")
    assert f'version = "{benchsource.__version__}"' in pyproject
    for name, command in programs().items():
        run = subprocess.run(command + ["--version"], capture_output=True, text=True, timeout=60)
        assert (run.returncode, run.stdout, run.stderr) == (0, f"{name} {benchsource.__version__}\n", ""), name


def test_report_help_is_whole():
    run = subprocess.run(programs()["benchsource.report"] + ["--help"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0
    described = " ".join(run.stdout.split("\n\n")[1].split())
    assert described == ("a self-contained HTML report (plots inline as SVG, no file or address outside the page) "
                         "of one recorded run (--run ID) or of a unit's or a station's runs over time (--unit U / "
                         "--station S), and with --pdf the same page as a PDF, printed by Chromium.")


@pytest.mark.parametrize("package", ["matplotlib", "jinja2"])
def test_report_without_a_package_says_what_to_install(package):
    hide = (f"import sys, runpy; sys.modules['{package}'] = None; "
            "runpy.run_module('benchsource.report', run_name='__main__')")
    run = subprocess.run([sys.executable, "-c", hide, "--help"], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == (f"benchsource: report: {package} is not installed; install Debian's "
                          f"python3-{package} (or pip install {package})\n")
