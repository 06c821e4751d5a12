"""The enumerations of bench_meter.h, generated from meter_api/bench_meter.h by
benchsource/header.py; do not edit. After a change of the header:

    python3 python/benchsource/header.py meter_api/bench_meter.h python/benchsource/_meter_header.py
"""
from typing import Dict

ENUMS: Dict[str, Dict[str, int]] = {
    'BENCH_METER_ERROR': {
        'BENCH_METER_OK': 0,
        'BENCH_METER_ERR_BAD_URL': 1,
        'BENCH_METER_ERR_UNKNOWN_MODEL': 2,
        'BENCH_METER_ERR_NOT_REACHED': 3,
        'BENCH_METER_ERR_NO_ANSWER': 4,
        'BENCH_METER_ERR_IN_USE': 5,
        'BENCH_METER_ERR_BAD_HANDLE': 6,
        'BENCH_METER_ERR_NO_READING': 7,
        'BENCH_METER_ERR_NULL_ARGUMENT': 8,
    },
}
