#!/usr/bin/python3
# The packer's icon, version information and manifest, read back independently: pefile and
# wrestool on the Linux side, Windows' own calls (resource-probe) under Wine; the programs still
# start cold and warm, build to the same bytes twice, and sign and verify with osslsigncode.
# The test icon's container is written here around images ImageMagick (Debian's, by its full path)
# draws: a 256 px PNG-compressed entry and three bitmap entries, so that its form is certain
# whichever way a version of ImageMagick would encode an icon itself.
# Usage: resources_test.py BIN_DIR WINE_RUN
import json
import os
import struct
import subprocess
import sys
import zlib

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import packed_program as packed  # noqa: E402
from packed_program import PackedProgramCase, main, read, run, windows  # noqa: E402

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

STRINGS = {
    "--company-name": "Şirkət MMC",
    "--product-name": "Əla Proqram",
    "--file-description": "Təsvir: ğüşıöç Əİ",
    "--copyright": "© 2026 Əli Həsənov",
    "--original-filename": "əla.exe",
}


def icon_entries(ico):
    count = struct.unpack_from("<H", ico, 4)[0]
    entries = []
    for i in range(count):
        entry = ico[6 + 16 * i:22 + 16 * i]
        size, offset = struct.unpack_from("<II", entry, 8)
        entries.append((entry[:12], ico[offset:offset + size]))
    return entries


def draw(size, out):
    """The test picture at SIZE px: PNG32 (8-bit RGBA throughout: Wine's PNG icon loader takes no other
    kind) written to OUT, and its raw RGBA pixels, top row first."""
    picture = ["/usr/bin/convert", "-size", "256x256", "xc:none", "-fill", "#3366cc", "-draw", "circle 128,128 128,8",
               "-fill", "#ffcc00", "-draw", "rectangle 96,96 160,160", "-resize", f"{size}x{size}", "-depth", "8"]
    run(picture + ["PNG32:" + out])
    return run(picture + ["rgba:-"]).stdout


def bitmap_entry(size, rgba):
    """An icon entry's bitmap as Windows stores one: BITMAPINFOHEADER with twice the height, 32-bit
    BGRA rows bottom-up, then the 1-bit AND mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = [rgba[4 * size * y:4 * size * (y + 1)] for y in range(size)]
    pixels = b"".join(bytes(b for i in range(0, len(row), 4) for b in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                      for row in reversed(rows))
    mask = bytes(((size + 31) // 32 * 4) * size)
    return header + pixels + mask


def icon_file(stem, sizes):
    """An .ico file whose first (largest) entry is PNG-compressed and the others bitmaps."""
    images = []
    for i, size in enumerate(sizes):
        png = f"{stem}-{size}.png"
        rgba = draw(size, png)
        assert len(rgba) == 4 * size * size, (size, len(rgba))
        images.append(read(png) if i == 0 else bitmap_entry(size, rgba))
    offset = 6 + 16 * len(sizes)
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    for size, image in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    ico = directory + b"".join(images)
    assert icon_entries(ico)[0][1].startswith(b"\x89PNG") and icon_entries(ico)[1][1][:4] == b"\x28\0\0\0"
    return ico


def resources(pe):
    out = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                key = str(name.name) if name.name is not None else name.id
                out.setdefault(kind.id, []).append((key, language.id, data))
    return out


def xxhsum(data):
    """XXH3-128 by Debian's xxhsum, in its canonical hex."""
    return subprocess.run(["xxhsum", "-H2", "-"], input=data, capture_output=True, check=True).stdout.split()[0].decode()


def relocations(pe):
    return [(entry.rva, entry.type) for block in pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries]


def version_strings(pe):
    strings, translation = {}, None
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                assert table.LangID == b"040904B0", table.LangID
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            translation = info.Var[0].entry
    return strings, translation


class Resources(PackedProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.icon = cls.path("app.ico")
        cls.ico = icon_file(cls.path("art"), [256, 48, 32, 16])
        with open(cls.icon, "wb") as f:
            f.write(cls.ico)

    def pack(self, *options, gui=False, output=None, version="1.0-beta"):
        output = output or self.fresh("gui.exe" if gui else "console.exe")
        result = self.kovra_pack("build", "--name", "ela", "--version", version, "--entry", "app/main.py",
                                 "--python", windows(self.path("python")), "--output", windows(output),
                                 *(["--gui"] if gui else []), *options, windows(self.path("app")))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return output

    def branded(self, gui=False, output=None):
        options = ["--icon", windows(self.icon), "--file-version", "2.3.4.5", "--require-admin"]
        for option, text in STRINGS.items():
            options += [option, text]
        return self.pack(*options, gui=gui, output=output)

    def launcher_manifest(self, gui):
        launcher = pefile.PE(os.path.join(packed.BIN, "launcher-gui.exe" if gui else "launcher-console.exe"))
        return resources(launcher)[RT_MANIFEST][0][2]

    def test_pefile_reads_icon_version_and_manifest(self):
        for gui in (False, True):
            with self.subTest(gui=gui):
                pe = pefile.PE(self.branded(gui=gui))
                self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
                strings, translation = version_strings(pe)
                self.assertEqual(strings, {
                    "CompanyName": STRINGS["--company-name"], "FileDescription": STRINGS["--file-description"],
                    "FileVersion": "2.3.4.5", "InternalName": "ela", "LegalCopyright": STRINGS["--copyright"],
                    "OriginalFilename": STRINGS["--original-filename"], "ProductName": STRINGS["--product-name"],
                    "ProductVersion": "1.0-beta"})
                self.assertEqual(translation, {b"Translation": "0x0409 0x04b0"})
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.Signature, fixed.FileVersionMS, fixed.FileVersionLS), (0xFEEF04BD, 0x20003, 0x40005))
                # "1.0-beta" is no number: the fixed product version follows the file version.
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x20003, 0x40005))

                found = resources(pe)
                group = found[RT_GROUP_ICON]
                self.assertEqual([name for name, _, _ in group], [1])
                group_data = group[0][2]
                icons = {name: data for name, _, data in found[RT_ICON]}
                expected = icon_entries(self.ico)
                self.assertEqual(struct.unpack_from("<HHH", group_data), (0, 1, len(expected)))
                for i, (entry, image) in enumerate(expected):
                    grp = group_data[6 + 14 * i:20 + 14 * i]
                    self.assertEqual(grp[:12], entry)  # the .ico entry, byte for byte
                    self.assertEqual(icons[struct.unpack_from("<H", grp, 12)[0]], image)
                # The relocations moved behind the grown resources, and still say the same.
                launcher = pefile.PE(os.path.join(packed.BIN, "launcher-gui.exe" if gui else "launcher-console.exe"))
                self.assertTrue(relocations(launcher))
                self.assertEqual(relocations(pe), relocations(launcher))
                self.assertGreater(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress,
                                   launcher.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress)
                manifest = found[RT_MANIFEST]
                self.assertEqual(len(manifest), 1)
                own = self.launcher_manifest(gui)
                self.assertEqual(manifest[0][2], own.replace(b'level="asInvoker"', b'level="requireAdministrator"'))

    def test_wrestool_extracts_the_icon_as_it_was_given(self):
        program = self.branded()
        listed = run(["wrestool", "-l", program]).stdout.decode()
        self.assertIn("--type=14 --name=1 ", listed)
        self.assertIn("--type=16 --name=1 ", listed)
        extracted = run(["wrestool", "-x", "--type=14", program]).stdout
        self.assertEqual(icon_entries(extracted), icon_entries(self.ico))

    def test_windows_reads_the_version_and_loads_the_icon(self):
        program = self.branded(gui=True)
        probe = run([packed.WINE_RUN, os.path.join(packed.BIN, "resource-probe.exe"), windows(program)])
        lines = dict(line.split("=", 1) for line in probe.stdout.decode().splitlines())
        self.assertEqual(lines["fixed.file"], "2.3.4.5")
        self.assertEqual(lines["translation"], "1033,1200")
        self.assertEqual(lines["CompanyName"], STRINGS["--company-name"])
        self.assertEqual(lines["LegalCopyright"], STRINGS["--copyright"])
        self.assertEqual(lines["OriginalFilename"], STRINGS["--original-filename"])
        self.assertEqual(lines["ProductVersion"], "1.0-beta")
        self.assertEqual((lines["icon.256"], lines["icon.32"], lines["icon.16"]), ("256x256", "32x32", "16x16"))

    def test_branded_programs_start_cold_and_warm(self):
        for gui in (False, True):
            with self.subTest(gui=gui):
                program = self.branded(gui=gui)
                cache = self.fresh("cache")
                for start in ("cold", "warm"):
                    started = self.start(program, cache)
                    self.assertEqual((started.returncode, started.stderr), (7, b""), start)
                self.assertTrue(os.path.isfile(os.path.join(cache, "ela-1.0-beta", ".hazir")))

    def test_defaults_and_no_options(self):
        # Version information with nothing but defaults; --version gives the numbers.
        pe = pefile.PE(self.pack("--file-description", "x", version="1.2"))
        strings, _ = version_strings(pe)
        self.assertEqual((strings["FileVersion"], strings["ProductVersion"], strings["ProductName"]), ("1.2.0.0", "1.2", "ela"))
        self.assertTrue(strings["OriginalFilename"].endswith("console.exe"))
        self.assertNotIn("CompanyName", strings)
        self.assertNotIn(RT_GROUP_ICON, resources(pe))
        # Without any option the launcher keeps its own resources and gains only the program's
        # settings: RCDATA "KOVRA", language neutral, whose fingerprint xxhsum finds again over
        # the payload from its magic through the last entry; and beside it "KOVRA-SBOM", the bill
        # of materials as raw DEFLATE.
        launcher = pefile.PE(os.path.join(packed.BIN, "launcher-console.exe"))
        plain_path = self.pack()
        plain = pefile.PE(plain_path)
        found = resources(plain)
        settings = found.pop(RT_RCDATA)
        self.assertEqual(found, resources(launcher))
        self.assertEqual([(name, language) for name, language, _ in settings], [("KOVRA", 0), ("KOVRA-SBOM", 0)])
        self.assertEqual(json.loads(zlib.decompress(settings[1][2], -15))["bomFormat"], "CycloneDX")
        lines = dict(line.split("=", 1) for line in settings[0][2].decode().splitlines())
        data = read(plain_path)
        offset, _, end = packed.entry_records(data)
        self.assertEqual(lines["fingerprint"], "xxh3-128:" + xxhsum(data[offset:end]))

    def test_same_options_give_the_same_bytes(self):
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two"))
        first = self.branded(output=self.path("one", "ela.exe"))
        second = self.branded(output=self.path("two", "ela.exe"))
        self.assertEqual(read(first), read(second))

    # A template's own version block, here in the neutral language, is replaced, not kept beside
    # the new one: with two, Windows would choose by the user's language.
    def test_a_templates_version_information_in_any_language_is_replaced(self):
        template = os.path.join(packed.BIN, "template-versioned.exe")
        self.assertEqual([(name, language) for name, language, _ in resources(pefile.PE(template))[RT_VERSION]], [(1, 0)])
        program = self.pack("--launcher", windows(template), "--company-name", STRINGS["--company-name"],
                            "--file-version", "2.3.4.5")
        listed = run(["wrestool", "-l", program]).stdout.decode()
        self.assertEqual([line.split(" [")[0] for line in listed.splitlines() if "--type=16 " in line],
                         ["--type=16 --name=1 --language=1033"])
        pe = pefile.PE(program)
        self.assertEqual(version_strings(pe)[0]["CompanyName"], STRINGS["--company-name"])
        probe = run([packed.WINE_RUN, os.path.join(packed.BIN, "resource-probe.exe"), windows(program)])
        lines = dict(line.split("=", 1) for line in probe.stdout.decode().splitlines())
        self.assertEqual((lines["fixed.file"], lines["CompanyName"]), ("2.3.4.5", STRINGS["--company-name"]))
        started = self.start(program, self.fresh("cache"))
        self.assertEqual((started.returncode, started.stderr), (7, b""))

    def test_a_given_manifest_replaces_the_launchers(self):
        manifest = self.path("given.manifest")
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n<assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
                'manifestVersion="1.0"><description>Əla</description></assembly>\n').encode()
        with open(manifest, "wb") as f:
            f.write(text)
        program = self.pack("--manifest", windows(manifest), gui=True)
        self.assertEqual(resources(pefile.PE(program))[RT_MANIFEST], [(1, 0, text)])
        started = self.start(program, self.fresh("cache"))
        self.assertEqual((started.returncode, started.stderr), (7, b""))

    def test_bad_inputs_are_refused_and_nothing_is_written(self):
        not_icon = self.path("not.ico")
        with open(not_icon, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
        cut_icon = self.path("cut.ico")
        with open(cut_icon, "wb") as f:
            f.write(self.ico[:len(self.ico) // 2])
        bad_manifest = self.path("bad.manifest")
        with open(bad_manifest, "wb") as f:
            f.write(b"<assembly><trustInfo></assembly>")
        cases = [
            (["--icon", windows(not_icon)], 1, "is not an icon file"),
            (["--icon", windows(cut_icon)], 1, "lies past the end of the file"),
            (["--manifest", windows(bad_manifest)], 1, "</assembly> closes <trustInfo>"),
            (["--file-version", "1.2.x"], 2, "option --file-version takes one to four numbers"),
            (["--company-name", "a\tb"], 2, "option --company-name holds a NUL or control character"),
            (["--manifest", windows(bad_manifest), "--require-admin"], 2, "exclude each other"),
        ]
        for options, status, message in cases:
            with self.subTest(options=options[0]):
                folder = self.fresh("out")
                os.makedirs(folder)
                result = self.kovra_pack("build", "--name", "ela", "--version", "1", "--entry", "app/main.py",
                                         "--python", windows(self.path("python")),
                                         "--output", windows(os.path.join(folder, "ela.exe")), *options,
                                         windows(self.path("app")))
                self.assertEqual(result.returncode, status)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("kovra-pack: "), lines)
                self.assertIn(message, lines[0])
                self.assertEqual(os.listdir(folder), [])

    def test_branded_programs_sign_and_verify(self):
        key, cert = self.path("key.pem"), self.path("cert.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=Kovra resources test"])
        program = self.branded()
        signed = self.fresh("signed.exe")
        run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", program, "-out", signed])
        verified = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed], check=False)
        self.assertEqual(verified.returncode, 0, verified.stdout.decode(errors="replace"))
        self.assertEqual(version_strings(pefile.PE(signed))[0]["CompanyName"], STRINGS["--company-name"])
        started = self.start(signed, self.fresh("cache"))
        self.assertEqual((started.returncode, started.stderr), (7, b""))


if __name__ == "__main__":
    main()
