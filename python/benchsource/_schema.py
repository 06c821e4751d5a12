"""The results store's schema facts, generated from results/schema.sql by
results/schema_facts.py; do not edit. After a change of the schema:

    python3 results/schema_facts.py results/schema.sql python/benchsource/_schema.py
"""
from typing import Dict, Tuple

SCHEMA_VERSION = 6
# Each table's columns, in the schema's order.
TABLES: Dict[str, Tuple[str, ...]] = {
    "schema_version": ("version",),
    "run": ("id", "started", "ended", "station", "operator", "unit", "instrument", "fw_build_date",
            "fw_build_time", "fw_firmware", "fw_target", "fw_application", "meter", "software",
            "kind", "selector", "verdict", "line_count", "failed_count", "failed_readings"),
    "result_line": ("run_id", "position", "occurrence", "grp", "name", "value", "low", "high",
                    "unit", "passed", "sweep"),
    "sweep": ("run_id", "position", "grp", "name", "columns", "units", "points"),
    "run_basis": ("run_id", "limit_set", "limit_set_sha256", "plan", "plan_sha256", "meter_asset",
                  "meter_asset_model", "meter_calibrated", "meter_due", "meter_overdue",
                  "decision_rule"),
    "line_decision": ("run_id", "position", "uncertainty", "decision"),
    "spool": ("run_id",),
    "line_day": ("kind", "day", "station", "shard", "name", "occurrence", "low", "high",
                 "value_count", "value_sum", "square_sum", "value_min", "value_max"),
}
RUN_COLUMNS = TABLES["run"]
RESULT_LINE_COLUMNS = TABLES["result_line"]
SWEEP_COLUMNS = TABLES["sweep"]
FIRMWARE_PREFIX = "fw_"
# The run's firmware texts: its columns FIRMWARE_PREFIX + name, in order.
FIRMWARE_FIELDS = ("build_date", "build_time", "firmware", "target", "application")
