"""What a call through benchsource.Library costs over the same call through plain ctypes.

python3 bench/python_call_bench.py [--build build] [--calls 20000] [--repetitions 7]
Against benchsim: configure(10), refused before any I/O and silent; output_voltage on an
open board, a command to the board; output_voltage(7, 0.0), refused with a printed line
(with the Library, kept in last_message, echo=False). Each figure is the best of the
repetitions, in microseconds per call."""
import argparse
import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import benchsource  # noqa: E402
from benchsource.sim import Simulator  # noqa: E402


def per_call(call, calls, repetitions):
    """The best time of a call over the repetitions, in microseconds."""
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, time.perf_counter() - start)
    return best / calls * 1e6


def raw_functions(path):
    dll = ctypes.CDLL(path)
    init, configure, output = dll.bench_src_init, dll.bench_src_configure, dll.bench_src_output_voltage
    for function, argtypes in ((init, [ctypes.c_int]), (configure, [ctypes.c_int]),
                               (output, [ctypes.c_int, ctypes.c_double])):
        function.restype, function.argtypes = ctypes.c_ulong, argtypes
    return dll, configure, output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    library_path = os.path.abspath(os.path.join(args.build, "libbenchsource.so.1"))
    with Simulator(program=os.path.join(args.build, "sim", "benchsim")):
        dll, configure, output = raw_functions(library_path)
        library = benchsource.Library(library_path, check=False, echo=False)
        assert library.init(0) == benchsource.BNCH_SRC_ERR_NONE
        se_10v = int(benchsource.OUTPUT_SE_10V)
        cases = [
            ("configure(10), silent, no I/O", lambda: configure(10), lambda: library.configure(10)),
            ("output_voltage(SE_10V, 1.0), to the board", lambda: output(se_10v, 1.0),
             lambda: library.output_voltage(se_10v, 1.0)),
        ]
        print(f"{'call':44} {'ctypes':>9} {'Library':>9} {'over':>9}  (us per call)")
        for name, raw, bound in cases:
            raw_time = per_call(raw, args.calls, args.repetitions)
            bound_time = per_call(bound, args.calls, args.repetitions)
            print(f"{name:44} {raw_time:9.2f} {bound_time:9.2f} {bound_time - raw_time:9.2f}")
        # The raw call prints straight to C's stdout: to /dev/null here, as the Library keeps it.
        printed = per_call(lambda: library.output_voltage(7, 0.0), args.calls, args.repetitions)
        assert library.last_message == "BNCH_SRC_ERR_BAD_VOUT_RANGE - Invalid voltage range\n"
        print(f"{'output_voltage(7, 0.0), one printed line':44} {'':>9} {printed:9.2f}")
        library.close()


if __name__ == "__main__":
    main()
