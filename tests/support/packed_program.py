# What the Linux-side end-to-end scripts share: paths as Wine sees them, running programs, and a
# test case that packs a stand-in application with kovra-pack.exe and starts the result.
# A script calls main() with the arguments BIN_DIR WINE_RUN on its command line.
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = WINE_RUN = None


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args, env=None, check=True):
    result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"{args[:3]} exited {result.returncode}: {result.stdout!r} {result.stderr!r}")
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def entry_records(data, package_end=None):
    """The payload's offset, each entry's (path, data offset, stored size) and where the last
    record ends, walked from the header as the format describes it; package_end is where the
    trailer ends (the file's end unless signed)."""
    package_end = len(data) if package_end is None else package_end
    offset = int.from_bytes(data[package_end - 16:package_end - 8], "little")
    count = int.from_bytes(data[offset + 8:offset + 12], "little")
    at = offset + 12
    for _ in range(3):  # name, version, entry script
        at += 4 + int.from_bytes(data[at:at + 4], "little")
    entries = []
    for _ in range(count):
        length = int.from_bytes(data[at:at + 4], "little")
        path = data[at + 4:at + 4 + length].decode()
        at += 4 + length
        stored = int.from_bytes(data[at + 8:at + 16], "little")
        entries.append((path, at + 16, stored))
        at += 16 + stored
    return offset, entries, at


class PackedProgramCase(unittest.TestCase):
    """A temporary folder with an application (app/main.py ends with status 7) and the stand-in
    interpreters as its python folder; every program and cache gets a fresh name in it."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="kovra-" + cls.__name__.lower() + "-")
        os.makedirs(cls.path("app"))
        os.makedirs(cls.path("python"))
        with open(cls.path("app", "main.py"), "w") as script:
            script.write("exit=7\n")
        for name in ("python.exe", "pythonw.exe"):
            shutil.copy(os.path.join(BIN, name), cls.path("python", name))
        # The DLL a CPython folder holds beside them, which the packer looks for; never loaded.
        with open(cls.path("python", "python38.dll"), "wb") as dll:
            dll.write(b"MZ stand-in")
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.temp, *parts)

    def fresh(self, name):
        type(self).count += 1
        return self.path(f"{type(self).count}-{name}")

    def kovra_pack(self, *args):
        return run([WINE_RUN, os.path.join(BIN, "kovra-pack.exe")] + list(args), check=False)

    def start(self, program, cache):
        env = dict(os.environ, KOVRA_KES=windows(cache))
        return run([WINE_RUN, program], env=env, check=False)


def main():
    global BIN, WINE_RUN
    BIN, WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(module="__main__", argv=sys.argv[:1], verbosity=2)
