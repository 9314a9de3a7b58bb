#!/usr/bin/env python3
"""Makes kovra-pack's two wheels from built programs:

    make_wheels.py --windows-bin DIR --linux-bin DIR --source ROOT --output DIR

DIR of --windows-bin holds kovra-pack.exe and both launchers, that of --linux-bin the Linux
kovra-pack. The version is the one the Linux program prints; zip times are SOURCE_DATE_EPOCH
(the last commit's time when unset), so that the same programs give the same bytes. Prints the
wheels' paths."""

import argparse
import base64
import hashlib
import os
import re
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
LAUNCHERS = ("launcher-console.exe", "launcher-gui.exe")
# What the Linux program may need: glibc alone, which the manylinux tag names.
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}
SUMMARY = "Turns a Python application into one Windows executable"


def elf_needs(data):
    """The NEEDED libraries and the required symbol versions (GLIBC_2.34, ...) of an ELF64
    little-endian file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    (shoff,) = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]

    def string(section, offset):
        start = sections[section][4] + offset
        return data[start:data.index(b"\0", start)].decode()

    needed, versions = [], set()
    for _name, kind, _flags, _addr, offset, size, link, info, _align, entsize in sections:
        if kind == 6:  # SHT_DYNAMIC
            for at in range(offset, offset + size, entsize):
                tag, value = struct.unpack_from("<qQ", data, at)
                if tag == 1:  # DT_NEEDED
                    needed.append(string(link, value))
        elif kind == 0x6FFFFFFE:  # SHT_GNU_verneed: info entries, each with its auxiliaries
            at = offset
            for _ in range(info):
                _version, count, _file, aux, next_entry = struct.unpack_from("<HHIII", data, at)
                aux_at = at + aux
                for _ in range(count):
                    _hash, _flags, _other, name, next_aux = struct.unpack_from("<IHHII", data, aux_at)
                    versions.add(string(link, name))
                    aux_at += next_aux
                at += next_entry
    return needed, versions


def manylinux_tag(program):
    needed, versions = elf_needs(program.read_bytes())
    extra = sorted(set(needed) - ALLOWED_NEEDED)
    if extra:
        raise SystemExit(f"make_wheels: {program} needs {', '.join(extra)}: a wheel may need only glibc")
    glibc = [tuple(map(int, m.groups())) for v in versions if (m := re.fullmatch(r"GLIBC_(\d+)\.(\d+)", v))]
    major, minor = max(glibc)
    return f"manylinux_{major}_{minor}_x86_64"


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def metadata(version, readme):
    return (
        "Metadata-Version: 2.1\n"
        "Name: kovra-pack\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
        "License: MIT\n"
        "Classifier: License :: OSI Approved :: MIT License\n"
        "Classifier: Operating System :: Microsoft :: Windows\n"
        "Classifier: Operating System :: POSIX :: Linux\n"
        "Requires-Python: >=3.8\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + readme
    ).encode()


def write_wheel(output, version, tag, files, epoch):
    """files: (path in the wheel, bytes, executable); the dist-info is added, RECORD last."""
    dist_info = f"kovra_pack-{version}.dist-info"
    wheel = (f"Wheel-Version: 1.0\nGenerator: kovra make_wheels\nRoot-Is-Purelib: false\nTag: py3-none-{tag}\n").encode()
    files = sorted(files) + [(f"{dist_info}/WHEEL", wheel, False)]
    record = "".join(f"{path},{record_hash(data)},{len(data)}\n" for path, data, _ in files)
    files.append((f"{dist_info}/RECORD", (record + f"{dist_info}/RECORD,,\n").encode(), False))
    # Zip times begin in 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    path = output / f"kovra_pack-{version}-py3-none-{tag}.whl"
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, executable in files:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.create_system = 3  # Unix, so that the modes count
            archive.writestr(info, data, compresslevel=9)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-bin", type=Path, required=True)
    parser.add_argument("--linux-bin", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--output", type=Path, required=True)
    args = parser.parse_args()

    linux_program = args.linux_bin / "kovra-pack"
    shown = subprocess.run([str(linux_program), "--version"], capture_output=True, text=True, check=True).stdout
    version = shown.split()[-1]
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        commit = subprocess.run(["git", "-C", str(args.source), "log", "-1", "--format=%ct"], capture_output=True,
                                text=True)
        if commit.returncode != 0:
            raise SystemExit(f"make_wheels: {args.source} has no git history: set SOURCE_DATE_EPOCH to the files' time")
        epoch = commit.stdout.strip()
    epoch = int(epoch)

    readme = (args.source / "README.md").read_text(encoding="utf-8")
    dist_info = f"kovra_pack-{version}.dist-info"
    data = f"kovra_pack-{version}.data"
    common = [(f"kovra_pack/{name}", (HERE / "kovra_pack" / name).read_bytes(), False)
              for name in ("__init__.py", "__main__.py")]
    common += [(f"{dist_info}/METADATA", metadata(version, readme), False),
               (f"{dist_info}/LICENSE", (args.source / "LICENSE").read_bytes(), False)]
    # The launchers go where the program looks for them when they are not beside it:
    # lib/kovra-pack, beside the scripts folder (bin or Scripts).
    common += [(f"{data}/data/lib/kovra-pack/{name}", (args.windows_bin / name).read_bytes(), False)
               for name in LAUNCHERS]

    args.output.mkdir(parents=True, exist_ok=True)
    made = [
        write_wheel(args.output, version, "win_amd64",
                    common + [(f"{data}/scripts/kovra-pack.exe", (args.windows_bin / "kovra-pack.exe").read_bytes(), True)],
                    epoch),
        write_wheel(args.output, version, manylinux_tag(linux_program),
                    common + [(f"{data}/scripts/kovra-pack", linux_program.read_bytes(), True)], epoch),
    ]
    for path in made:
        print(path)


if __name__ == "__main__":
    sys.exit(main())
