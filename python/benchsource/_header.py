"""The enumerations of bench_source.h, generated from source/bench_source.h by
benchsource/header.py; do not edit. After a change of the header:

    python3 python/benchsource/header.py source/bench_source.h python/benchsource/_header.py
"""
from typing import Dict

ENUMS: Dict[str, Dict[str, int]] = {
    'OUTPUT_RANGE_ENUM': {
        'OUTPUT_SE_10V': 0,
        'OUTPUT_SE_5V': 1,
        'OUTPUT_SE_2V5': 2,
        'OUTPUT_DIFF_20V': 3,
        'OUTPUT_DIFF_10V': 4,
        'OUTPUT_DIFF_5V': 5,
        'OUTPUT_DIFF_2V5': 6,
    },
    'KVS_HW_CONFIG': {
        'KVS_HW_ATTEN_1_00': 0,
        'KVS_HW_ATTEN_0_75': 1,
        'KVS_HW_ATTEN_0_50': 2,
        'KVS_HW_ATTEN_0_25': 3,
        'KVS_HW_BANDWIDTH_LOW': 4,
        'KVS_HW_BANDWIDTH_HIGH': 5,
        'KVS_HW_ADC_GAIN_LOW': 6,
        'KVS_HW_ADC_GAIN_HIGH': 7,
        'KVS_HW_CONNECT_CAL': 8,
        'KVS_HW_CONNECT_OUTPUT': 9,
    },
    'CAL_TYPE_ENUM': {
        'CAL_EXT': 0,
        'CAL_INT': 1,
        'CAL_BOTH': 2,
    },
    'BNCH_SRC_ERROR': {
        'BNCH_SRC_ERR_NONE': 0,
        'BNCH_SRC_ERR_INVALID_ID_REQUEST': 1,
        'BNCH_SRC_ERR_INIT_FAILED': 2,
        'BNCH_SRC_ERR_INVALID_READ_HANDLE': 3,
        'BNCH_SRC_ERR_INVALID_WRITE_HANDLE': 4,
        'BNCH_SRC_ERR_INVALID_CONFIG': 5,
        'BNCH_SRC_ERR_VOLTAGE_OUT_OF_RANGE': 6,
        'BNCH_SRC_ERR_OFFSET_OUT_OF_RANGE': 7,
        'BNCH_SRC_ERR_VOLTAGE_SUM_OUT_OF_RANGE': 8,
        'BNCH_SRC_ERR_VTEP_START_OUT_OF_RANGE': 9,
        'BNCH_SRC_ERR_VTEP_STOP_OUT_OF_RANGE': 10,
        'BNCH_SRC_ERR_BAD_VOUT_RANGE': 11,
        'BNCH_SRC_ERR_INVALID_CAL_RQST': 12,
    },
}
