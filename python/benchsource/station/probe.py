"""Prints, as the last line of JSON, the instrument IDs that answer on this bench. Run in
a process of its own, so that the station's server never loads the library."""
import json
import sys

from .. import Library


def main() -> int:
    found = []
    for instrument in range(16):
        library = Library(check=False, echo=False)
        if library.init(instrument) == 0:
            found.append(instrument)
            library.close()
    sys.stdout.write("\n" + json.dumps(found) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
