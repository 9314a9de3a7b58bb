"""python -m kovra_pack ARGS: runs the installed kovra-pack with ARGS and exits with its status."""

import os
import subprocess
import sys

from kovra_pack import program_path


def main():
    program = str(program_path())
    arguments = [program] + sys.argv[1:]
    if os.name != "nt":
        os.execv(program, arguments)  # the status, signals included, are the program's own
    with subprocess.Popen(arguments) as child:
        while True:
            try:
                status = child.wait()
                # Windows statuses are 32 bits, which sys.exit takes as a signed number.
                return status - (1 << 32) if status >= 1 << 31 else status
            except KeyboardInterrupt:  # Ctrl+C reached the program too: wait for its own ending
                pass


if __name__ == "__main__":
    sys.exit(main())
