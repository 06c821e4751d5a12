"""A client as a Python test program would be: the library through ctypes."""
import ctypes
import sys

library = ctypes.CDLL(sys.argv[1])
libc = ctypes.CDLL(None)

ulong = ctypes.c_ulong
signatures = {
    "bench_src_init": (ulong, [ctypes.c_int]),
    "bench_src_close": (ulong, []),
    "bench_src_configure": (ulong, [ctypes.c_int]),
    "bench_src_output_voltage": (ulong, [ctypes.c_int, ctypes.c_double]),
    "bench_src_output_offset_voltage": (ulong, [ctypes.c_double]),
    "bench_src_voltage_step": (ulong, [ctypes.c_double, ctypes.c_double, ctypes.c_int, ctypes.c_int, ctypes.c_bool]),
    "bench_src_calibration": (ctypes.c_uint, [ctypes.c_int]),
    "bench_src_user_gp_bits": (None, [ulong, ulong]),
}
for name, (result, arguments) in signatures.items():
    function = getattr(library, name)
    function.restype = result
    function.argtypes = arguments


def call(text, function, *arguments):
    result = function(*arguments)
    libc.fflush(None)  # the library's messages come before the result line
    print(f"{text} = {result}", flush=True)


call("init(-1)", library.bench_src_init, -1)
call("init(0)", library.bench_src_init, 0)
call("output(7, 0.0)", library.bench_src_output_voltage, 7, 0.0)
call("output(0, nan)", library.bench_src_output_voltage, 0, float("nan"))
call("output(4, -10.5)", library.bench_src_output_voltage, 4, -10.5)
call("offset(11.0)", library.bench_src_output_offset_voltage, 11.0)
call("step(-2, 22, 5, 3, True)", library.bench_src_voltage_step, -2.0, 22.0, 5, 3, True)
call("calibration(INT)", library.bench_src_calibration, 1)
call("user_gp_bits(0, 7)", library.bench_src_user_gp_bits, 0, 7)
call("close()", library.bench_src_close)
