"""benchsource.station: the operator station of one bench, served to browsers.

    python3 -m benchsource.station --config station.toml     # or: benchstation

One benchrun per run, queued for the bench's one meter; the pages follow each run live
over server-sent events; the history comes from the results store."""
