"""The report's PDF is its page printed by Chromium: a few A4 pages with the page's title
as the document's, a running header and page numbers on every page, every result line as
the page shows it; without a browser the PDF is refused in one line and the page still made."""
import os
import re
import subprocess
import sys
from html import unescape

import pytest

from session import make_report, pdf_info, pdf_text
from test_report import run_ids, store  # noqa: F401 (the store fixture)


def report(tmp_path, settings, *arguments):
    """python3 -m benchsource.report ARGUMENTS with these settings: its exit status and error."""
    environment = {name: value for name, value in os.environ.items() if name != "BENCHSOURCE_CHROMIUM"}
    environment.update(settings)
    done = subprocess.run([sys.executable, "-m", "benchsource.report", *arguments], capture_output=True, text=True,
                          env=environment, cwd=tmp_path, timeout=300)
    return done.returncode, done.stderr


def page_rows(page):
    """Each result line's cells up to its result, as the page writes them."""
    rows = re.findall(r'<tr class="\w+" id="line-\d+">((?:<td[^>]*>[^<]*</td>){8})', page)
    return [[unescape(cell).replace("\u00a0", " ") for cell in re.findall(r"<td[^>]*>([^<]*)</td>", row)]
            for row in rows]


def test_the_faulty_run_prints_as_its_page(store, tmp_path):  # noqa: F811
    run_id = run_ids(store)[2]
    page = make_report(tmp_path, "--store", str(store), "--run", run_id)
    pdf = tmp_path / "report.pdf"
    info = pdf_info(pdf)
    assert info["Title"] == f"Basic run of unit SN-0042, run {run_id}"
    assert info["Page size"].endswith(" pts (A4)")
    pages = int(info["Pages"])
    assert 2 <= pages <= 8  # 53 result lines and 13 plots; printed as tables of figures it took 16
    # Every page: the run, its verdict and its page number in the margins.
    printed = pdf_text(pdf).split("\f")[:-1]
    assert len(printed) == pages
    for number, text in enumerate(printed, 1):
        assert "Basic run of unit SN-0042\n" in text and "FAIL\n" in text, number
        assert f"Page {number} of {pages}\n" in text and f"Run {run_id}, started " in text, number
    # The verdict and the header, then every result line as the page has it, in its order.
    whole = " ".join(pdf_text(pdf, layout=True).split())
    assert "Verdict: FAIL (2 of 53 result lines failed)" in whole
    assert "Firmware 1.0.0 (simulated) · Bench Source Simulator · ADSP-BF548 · built " in whole
    rows = page_rows(page)
    assert len(rows) == 53 and rows[15][7] == "FAIL ✗"
    place = 0
    for row in rows:
        found = re.compile(r"\s+".join(re.escape(cell) for cell in row if cell)).search(whole, place)
        assert found, row
        place = found.end()


def test_the_pages_render_with_ink_on_each(store, tmp_path):  # noqa: F811
    from matplotlib import image
    make_report(tmp_path, "--store", str(store), "--unit", "SN-0042")
    pages = int(pdf_info(tmp_path / "report.pdf")["Pages"])
    assert "History of unit SN-0042\n" in pdf_text(tmp_path / "report.pdf")
    subprocess.run(["pdftoppm", "-r", "40", "-png", str(tmp_path / "report.pdf"), str(tmp_path / "page")],
                   check=True, timeout=120)
    images = sorted(tmp_path.glob("page-*.png"))
    assert len(images) == pages
    for path in images:
        pixels = image.imread(path)
        assert pixels.shape[0] > pixels.shape[1] > 300  # A4, upright
        assert (pixels[..., :3].min(axis=2) < 0.5).mean() > 0.005, path.name  # text and lines, not a blank sheet


@pytest.mark.parametrize("settings, error", [
    ({"PATH": "{empty}"},
     "benchsource: report: no Chromium to print the PDF with; install Debian's chromium "
     "(or name one in BENCHSOURCE_CHROMIUM)\n"),
    ({"BENCHSOURCE_CHROMIUM": "{empty}/chromium"},
     "benchsource: report: BENCHSOURCE_CHROMIUM names no program to run: {empty}/chromium\n"),
])
def test_no_browser_no_pdf_and_nothing_written(store, tmp_path, settings, error):  # noqa: F811
    empty = tmp_path / "empty"
    empty.mkdir()
    settings = {name: value.format(empty=empty) for name, value in settings.items()}
    status, stderr = report(tmp_path, settings, "--store", str(store), "--run", run_ids(store)[0], "--pdf", "run.pdf")
    assert (status, stderr) == (2, error.format(empty=empty))
    assert sorted(path.name for path in tmp_path.iterdir()) == ["empty"]
    # The page alone needs no browser.
    status, stderr = report(tmp_path, settings, "--store", str(store), "--run", run_ids(store)[0], "-o", "run.html")
    assert (status, stderr) == (0, "")
    assert (tmp_path / "run.html").read_text(encoding="utf-8").startswith("<!DOCTYPE html>")


def test_a_browser_that_fails_leaves_no_pdf(store, tmp_path):  # noqa: F811
    status, stderr = report(tmp_path, {"BENCHSOURCE_CHROMIUM": "false"}, "--store", str(store),
                            "--run", run_ids(store)[0], "--pdf", "run.pdf")
    assert (status, stderr) == (2, "benchsource: report: Chromium could not print the PDF (exit status 1): "
                                   "no message\n")
    assert sorted(path.name for path in tmp_path.iterdir()) == ["report.html"]
