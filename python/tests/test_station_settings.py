"""The station's settings: station.toml read with tomllib, the command line over it, and
what it refuses before it listens."""
import json

import pytest

from station_fixture import StationProcess, bench, free_port, request  # noqa: F401
from test_station_security import station_command


@pytest.mark.parametrize("bench", [{"boards": 3, "ids": [0, 2, 5], "pace": False}], indirect=True)
@pytest.mark.parametrize("toml,flags,line,boards", [
    ("", [], "benchstation: bench-7, boards 0, 2, 5, on http://127.0.0.1:{port}/", [0, 2, 5]),
    ('boards = [5, 2]\nname = "line-3"\n', [], "benchstation: line-3, boards 5, 2, on http://127.0.0.1:{port}/", [5, 2]),
    ('boards = [5]\nname = "line-3"\n', ["--boards", "2", "--name", "bench-9"],
     "benchstation: bench-9, boards 2, on http://127.0.0.1:{port}/", [2]),
])
def test_the_file_and_the_flags_over_it(bench, tmp_path, toml, flags, line, boards):
    (tmp_path / "station.toml").write_text(toml)
    station = StationProcess(tmp_path, arguments=["--config", str(tmp_path / "station.toml"), *flags])
    # The fixture's own --name comes first: the file's name shows only without it.
    if "name" in toml and "--name" not in flags:
        station.arguments.remove("--name")
        station.arguments.remove("bench-7")
    with station:
        assert station.text().splitlines()[0] == line.format(port=station.port)
        _, _, body = request(station.url + "/api/state")
        assert [board["board"] for board in json.loads(body)] == boards


@pytest.mark.parametrize("toml,flags,error", [
    ("boards = [16]\n", [], "benchstation: board '16' is not an instrument ID from 0 to 15\n"),
    ("listen = 8470\n", [], "benchstation: listen is a text\n"),
    ("colour = 'red'\n", [], "benchstation: unknown setting 'colour'\n"),
    ("", ["--listen", "bench-7:8470"], "benchstation: listen address 'bench-7:8470' is not IP:PORT\n"),
    ("", ["--listen", "127.0.0.1:99999"], "benchstation: listen address '127.0.0.1:99999' is not IP:PORT\n"),
    ("name = \n", [], None),
])
def test_settings_that_cannot_be_used_are_refused(tmp_path, toml, flags, error):
    (tmp_path / "station.toml").write_text(toml)
    done = station_command(tmp_path, f"127.0.0.1:{free_port()}", "--config", str(tmp_path / "station.toml"), *flags)
    assert done.returncode == 2 and done.stdout == ""
    if error is None:
        assert done.stderr.startswith(f"benchstation: {tmp_path / 'station.toml'}: ")
    else:
        assert done.stderr == error
