"""kovra-pack, installed from its wheel: the program is one of the environment's scripts."""

import os
import sysconfig
from pathlib import Path

PROGRAM = "kovra-pack.exe" if os.name == "nt" else "kovra-pack"


def program_path():
    """The installed program, where pip put it: the distribution's RECORD names it, whatever
    the installation scheme; the scheme's scripts folder otherwise."""
    try:
        from importlib import metadata

        files = metadata.distribution("kovra-pack").files or []
    except Exception:  # no metadata (a package copied by hand): fall back to the scheme
        files = []
    for file in files:
        if file.name == PROGRAM:
            path = Path(file.locate())
            if path.is_file():
                return path
    return Path(sysconfig.get_path("scripts")) / PROGRAM
