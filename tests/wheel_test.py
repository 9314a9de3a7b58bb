#!/usr/bin/python3
# kovra-pack's wheels, made by tools/dist/make_wheels.py from this build's programs: their files
# checked by readers of our own (zipfile, hashlib, email.parser, pyelftools), then installed by
# pip as a user would: into a virtual environment on Linux, and into the official 3.8.1
# embeddable interpreter under Wine, each building the README's project byte for byte as the
# native packer does.
# Usage: wheel_test.py BIN_DIR WINE_RUN NATIVE_BIN_DIR
import base64
import email.parser
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import packed_program as packed  # noqa: E402
from packed_program import read, write  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.normpath(os.path.join(SOURCE, "..", "shared"))
ZIP = os.path.join(SHARED, "cpython", "python-3.8.1-embed-amd64.zip")
SHARED_WHEELS = os.path.join(SHARED, "wheels")
DEBIAN_PIP = "/usr/share/python-wheels/pip-23.0.1-py3-none-any.whl"
NATIVE_BIN = None
EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC
LAUNCHERS = ("launcher-console.exe", "launcher-gui.exe")
# pip as a user runs it, but deaf to this machine's configuration and network.
PIP = ["--isolated", "--disable-pip-version-check", "--no-index"]
temp = wheels = None


def setUpModule():
    global temp, wheels
    temp = tempfile.mkdtemp(prefix="kovra-wheel-")
    made = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "dist", "make_wheels.py"),
                           "--windows-bin", packed.BIN, "--linux-bin", NATIVE_BIN, "--source", SOURCE,
                           "--output", os.path.join(temp, "dist")], capture_output=True, text=True,
                          env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)), timeout=300)
    if made.returncode != 0:
        raise AssertionError(made.stderr)
    wheels = {("win" if path.endswith("win_amd64.whl") else "linux"): path for path in made.stdout.split()}


def tearDownModule():
    shutil.rmtree(temp, ignore_errors=True)


def native_version():
    return subprocess.run([os.path.join(NATIVE_BIN, "kovra-pack"), "--version"], capture_output=True,
                          text=True).stdout.split()[-1]


def tree_state(root):
    """Every folder and file under root, files with their hashes."""
    state = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            state[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            state[os.path.relpath(path, root)] = None if os.path.islink(path) else hashlib.sha256(read(path)).hexdigest()
    return state


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


class WheelFiles(unittest.TestCase):
    def test_each_wheel_is_whole_and_ships_this_builds_programs(self):
        version = native_version()
        cases = [
            ("win", r"win_amd64", {"kovra-pack.exe": os.path.join(packed.BIN, "kovra-pack.exe")}),
            ("linux", r"manylinux_2_\d+_x86_64", {"kovra-pack": os.path.join(NATIVE_BIN, "kovra-pack")}),
        ]
        for platform, tag, scripts in cases:
            with self.subTest(platform), zipfile.ZipFile(wheels[platform]) as archive:
                name = os.path.basename(wheels[platform])
                self.assertRegex(name, rf"^kovra_pack-{re.escape(version)}-py3-none-{tag}\.whl$")
                self.assertIsNone(archive.testzip())
                info = f"kovra_pack-{version}.dist-info/"
                data = f"kovra_pack-{version}.data/"
                # RECORD: every other entry once, with its SHA-256 and size; RECORD itself without.
                rows = [line.rsplit(",", 2) for line in archive.read(info + "RECORD").decode().splitlines()]
                self.assertEqual(sorted(row[0] for row in rows), sorted(archive.namelist()))
                for path, digest, size in rows:
                    if path == info + "RECORD":
                        self.assertEqual((digest, size), ("", ""))
                        continue
                    content = archive.read(path)
                    self.assertEqual((digest, size), (record_hash(content), str(len(content))), path)
                wheel = email.parser.Parser().parsestr(archive.read(info + "WHEEL").decode())
                self.assertEqual(wheel["Wheel-Version"], "1.0")
                self.assertEqual(wheel["Root-Is-Purelib"], "false")
                self.assertEqual(wheel.get_all("Tag"), [name[:-4].split("-", 2)[2]])
                metadata = email.parser.Parser().parsestr(archive.read(info + "METADATA").decode())
                self.assertGreaterEqual(tuple(map(int, metadata["Metadata-Version"].split("."))), (2, 1))
                self.assertEqual((metadata["Name"], metadata["Version"], metadata["License"]),
                                 ("kovra-pack", version, "MIT"))
                self.assertTrue(metadata["Summary"])
                self.assertTrue(metadata["Requires-Python"])
                self.assertEqual(metadata.get_payload(), read(os.path.join(SOURCE, "README.md")).decode())
                self.assertEqual(archive.read(info + "LICENSE"), read(os.path.join(SOURCE, "LICENSE")))
                shipped = {data + "scripts/" + script: path for script, path in scripts.items()}
                shipped.update({data + "data/lib/kovra-pack/" + launcher: os.path.join(packed.BIN, launcher)
                                for launcher in LAUNCHERS})
                for path, built in shipped.items():
                    self.assertEqual(archive.read(path), read(built), path)
                for entry in archive.infolist():
                    mode = entry.external_attr >> 16 & 0o777
                    self.assertEqual(mode, 0o755 if "/scripts/" in entry.filename else 0o644, entry.filename)
                    self.assertEqual(entry.date_time, (2026, 1, 1, 0, 0, 0), entry.filename)

    def test_the_linux_program_needs_no_more_than_its_tag_names(self):
        with zipfile.ZipFile(wheels["linux"]) as archive:
            program = next(n for n in archive.namelist() if n.endswith("/scripts/kovra-pack"))
            path = os.path.join(temp, "kovra-pack-from-wheel")
            write(path, archive.read(program))
        with open(path, "rb") as f:
            elf = ELFFile(f)
            needed = {tag.needed for tag in elf.get_section_by_name(".dynamic").iter_tags() if tag.entry.d_tag == "DT_NEEDED"}
            versions = {aux.name for _, auxes in elf.get_section_by_name(".gnu.version_r").iter_versions()
                        for aux in auxes}
        self.assertLessEqual(needed, {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"})
        glibc = max(tuple(map(int, v[6:].split("."))) for v in versions if re.fullmatch(r"GLIBC_\d+\.\d+", v))
        self.assertTrue(wheels["linux"].endswith(f"-manylinux_{glibc[0]}_{glibc[1]}_x86_64.whl"), (wheels["linux"], glibc))


def readme_project(folder):
    """tests/mdshow-project with click, rich and what they need, and the interpreter it names."""
    shutil.copytree(os.path.join(SOURCE, "tests", "mdshow-project"), folder)
    os.makedirs(os.path.join(folder, "wheels"))
    for name in os.listdir(SHARED_WHEELS):
        if name.endswith(".whl"):
            shutil.copy(os.path.join(SHARED_WHEELS, name), os.path.join(folder, "wheels"))
    shutil.copy(ZIP, os.path.join(folder, "python-3.12.8-embed-amd64.zip"))
    return folder


# Compiled code is the compiling interpreter's (on Windows the packed one, elsewhere whatever
# python3.8 is found): the programs are compared without it.
SAME_CODE = ["--no-compile"]


def native_build():
    """The README project as build/native's packer makes it."""
    project = os.path.join(temp, "native-project")
    if os.path.exists(project):
        return read(os.path.join(project, "dist", "mdshow.exe"))
    readme_project(project)
    built = subprocess.run([os.path.join(NATIVE_BIN, "kovra-pack"), "build", "--strict", *SAME_CODE], cwd=project,
                           capture_output=True, timeout=300)
    if built.returncode != 0:
        raise AssertionError(built.stderr)
    return read(os.path.join(project, "dist", "mdshow.exe"))


NO_SHARED = "needs the official 3.8.1 embeddable zip and the wheels at ../shared beside the repository"
have_shared = os.path.exists(ZIP) and os.path.isdir(SHARED_WHEELS)


class LinuxInstall(unittest.TestCase):
    def test_pip_installs_runs_and_uninstalls_the_linux_wheel(self):
        venv = os.path.join(temp, "venv")
        subprocess.run(["/usr/bin/python3", "-m", "venv", venv], check=True, timeout=300)
        python = os.path.join(venv, "bin", "python")
        before = tree_state(venv)
        installed = subprocess.run([python, "-m", "pip", "install", *PIP, wheels["linux"]], capture_output=True,
                                   text=True, timeout=300)
        self.assertEqual(installed.returncode, 0, installed.stderr)

        # On the environment's PATH by name, and as a module: the same output and status.
        env = dict(os.environ, PATH=os.path.join(venv, "bin") + os.pathsep + os.environ["PATH"])
        cases = [(["--version"], 0, f"kovra-pack {native_version()}\n".encode(), b""),
                 (["bogus", "a b"], 2, b"", b"kovra-pack: unknown command \"bogus\"")]
        for arguments, status, output, error in cases:
            for command in (["kovra-pack"], [python, "-m", "kovra_pack"]):
                with self.subTest(command=command[-1], arguments=arguments):
                    ran = subprocess.run(command + arguments, env=env, capture_output=True, timeout=60)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertEqual(ran.stdout, output)
                    self.assertTrue(ran.stderr.startswith(error), ran.stderr)

        if have_shared:
            # The launchers are found where the wheel put them, with no option.
            project = readme_project(os.path.join(temp, "linux-project"))
            built = subprocess.run(["kovra-pack", "build", "--strict", *SAME_CODE], cwd=project, env=env, capture_output=True,
                                   timeout=300)
            self.assertEqual(built.returncode, 0, built.stderr)
            self.assertEqual(read(os.path.join(project, "dist", "mdshow.exe")), native_build())

        removed = subprocess.run([python, "-m", "pip", "uninstall", *PIP[:2], "-y", "kovra-pack"],
                                 capture_output=True, text=True, timeout=300)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(tree_state(venv), before)
        if not have_shared:
            self.skipTest(NO_SHARED + " to build the README project")


@unittest.skipUnless(have_shared and os.path.exists(DEBIAN_PIP), NO_SHARED + ", and Debian's python3-pip-whl")
class WindowsInstall(unittest.TestCase):
    def test_the_embeddable_interpreter_installs_the_windows_wheel_and_builds(self):
        python = os.path.join(temp, "python")
        with zipfile.ZipFile(ZIP) as archive:
            archive.extractall(python)
        # The embeddable ._pth ignores PYTHONPATH and imports no site: ours names pip's wheel, which
        # pip runs from, and imports site, which adds Lib\site-packages where pip installs.
        shutil.copy(DEBIAN_PIP, python)
        write(os.path.join(python, "python38._pth"),
              f"python38.zip\n.\n{os.path.basename(DEBIAN_PIP)}\nimport site\n".encode())
        exe = packed.windows(os.path.join(python, "python.exe"))
        installed = subprocess.run([packed.WINE_RUN, exe, "-m", "pip", "install", *PIP, packed.windows(wheels["win"])],
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertTrue(os.path.isfile(os.path.join(python, "Scripts", "kovra-pack.exe")), installed.stdout)

        ran = subprocess.run([packed.WINE_RUN, exe, "-m", "kovra_pack", "bogus"], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        self.assertEqual(ran.returncode, 2, ran.stderr)
        self.assertTrue(ran.stderr.startswith(b"kovra-pack: unknown command \"bogus\""), ran.stderr)

        project = readme_project(os.path.join(temp, "windows-project"))
        built = subprocess.run([packed.WINE_RUN, exe, "-m", "kovra_pack", "build", "--strict", *SAME_CODE], cwd=project,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assertEqual(read(os.path.join(project, "dist", "mdshow.exe")), native_build())


if __name__ == "__main__":
    NATIVE_BIN = sys.argv.pop(3)
    packed.main()
