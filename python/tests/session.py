"""Diagnostics sessions under benchsim, as an operator runs them, filling a results store."""
import json
import os
import subprocess
import sys


def build_program(*parts):
    return os.path.abspath(os.path.join(os.environ.get("BUILD_DIR", "build"), *parts))


def diagnostics(benchsim, folder, commands, sim_options=(), unit="SN-0042", store=None, settings=None):
    """Runs benchtool -b 0 under benchsim in folder with commands on its input, recording
    into store (default the folder's data/results.sqlite), with settings over the usual
    ones; its output."""
    environment = dict(os.environ, BENCHSOURCE_UNIT=unit, BENCHSOURCE_STATION="bench-7",
                       BENCHSOURCE_OPERATOR="tester")
    environment.update(settings or {})
    environment.pop("BENCHSOURCE_RESULTS", None)
    if store:
        environment["BENCHSOURCE_RESULTS"] = store
    done = subprocess.run([os.path.abspath(benchsim), *sim_options, "--", build_program("benchtool"), "-b", "0"], cwd=folder,
                          input=commands, capture_output=True, text=True, env=environment, timeout=120, check=True)
    return done.stdout


def exported(folder, run_id, store=None):
    """benchresults export RUN --format json, read."""
    done = subprocess.run([build_program("benchresults", "benchresults"), *(["--store", store] if store else []),
                           "export", run_id, "--format", "json"],
                          cwd=folder, capture_output=True, text=True, timeout=60)
    assert done.returncode in (0, 1), done.stderr
    return json.loads(done.stdout)


def pdf_info(path):
    """pdfinfo's fields of a PDF file: {"Title": ..., "Pages": ...}."""
    done = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, timeout=60, check=True)
    fields = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


def pdf_text(path, layout=False):
    """The text of a PDF file as pdftotext reads it, its pages separated by form feeds."""
    done = subprocess.run(["pdftotext", "-enc", "UTF-8", *(["-layout"] if layout else []), str(path), "-"],
                          capture_output=True, timeout=60, check=True)
    return done.stdout.decode("utf-8").replace("\u00a0", " ")


def make_report(tmp_path, *arguments):
    """The HTML report made by python3 -m benchsource.report with these arguments (and its PDF)."""
    output = tmp_path / "report.html"
    subprocess.run([sys.executable, "-m", "benchsource.report", *arguments, "-o", str(output),
                    "--pdf", str(tmp_path / "report.pdf")], check=True, capture_output=True, text=True)
    assert (tmp_path / "report.pdf").read_bytes().startswith(b"%PDF")
    return output.read_text(encoding="utf-8")
