#!/usr/bin/python3
# scripts/dist twice, each time in build folders of its own made from nothing and a few seconds
# apart: the wheels, and every file in them, are the same bytes. Link times, build paths or zip
# times that leaked into them would show here.
# Usage: wheel_reproducible_test.py
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Reproducible(unittest.TestCase):
    def test_two_builds_make_the_same_wheels(self):
        temp = tempfile.mkdtemp(prefix="kovra-dist-")
        self.addCleanup(shutil.rmtree, temp, ignore_errors=True)
        made = []
        for run in ("first", "second"):
            if made:
                time.sleep(2)  # a later second for any clock that leaks in
            out = os.path.join(temp, run)
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}  # the commit's time
            env["KOVRA_BUILD_DIR"] = os.path.join(out, "build")
            built = subprocess.run([os.path.join(SOURCE, "scripts", "dist"), os.path.join(out, "dist")], env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1500)
            self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
            made.append({os.path.basename(p): p for p in built.stdout.split() if p.endswith(".whl")})
        first, second = made
        self.assertEqual(sorted(first), sorted(second))
        self.assertEqual(len(first), 2, first)
        for name in first:
            with self.subTest(name), zipfile.ZipFile(first[name]) as a, zipfile.ZipFile(second[name]) as b:
                self.assertEqual(a.namelist(), b.namelist())
                differing = [entry for entry in a.namelist() if a.read(entry) != b.read(entry)]
                self.assertEqual(differing, [])
                self.assertTrue(filecmp.cmp(first[name], second[name], shallow=False), "the zips differ around their entries")


if __name__ == "__main__":
    unittest.main(verbosity=2)
