#!/usr/bin/python3
# Signed programs end to end: kovra-pack.exe builds, osslsigncode signs with a throw-away
# certificate made here by openssl, pefile reads the headers independently, and the launchers
# start under Wine with the stand-in interpreter.
# Usage: signing_test.py BIN_DIR WINE_RUN
import os
import shutil
import struct
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import packed_program as packed  # noqa: E402
from packed_program import PackedProgramCase, main, read, run, windows, write  # noqa: E402

NO_PAYLOAD = "✖ tətbiq paketi oxunmadı: yük tapılmadı\n"


# The report's line; Wine may add lines of its own after it.
def report_line(result):
    return result.stderr.decode().partition("\n")[0] + "\n"


def certificate_entry(path):
    pe = pefile.PE(path, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return pe, entry


class Signing(PackedProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.key, cls.cert = cls.path("key.pem"), cls.path("cert.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cls.key, "-out", cls.cert,
             "-days", "2", "-subj", "/CN=Kovra signing test"])

    # kovra-pack's output is ready for a signer: length a multiple of 8, CheckSum right.
    def assert_ready_to_sign(self, program):
        self.assertEqual(os.path.getsize(program) % 8, 0)
        pe, entry = certificate_entry(program)
        self.assertEqual((entry.VirtualAddress, entry.Size), (0, 0))
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())

    def pack(self, gui=False, launcher=None):
        output = self.fresh("gui.exe" if gui else "console.exe")
        self.version = str(Signing.count)  # a fresh application folder for every program
        args = [packed.WINE_RUN, os.path.join(packed.BIN, "kovra-pack.exe"), "build", "--name", "signed", "--version",
                self.version, "--entry", "app/main.py", "--python", windows(self.path("python")),
                "--output", windows(output), windows(self.path("app"))]
        if gui:
            args.append("--gui")
        if launcher:
            args += ["--launcher", windows(launcher)]
        run(args)
        return output

    def sign(self, program):
        signed = program[:-4] + "-signed.exe"
        run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-in", program, "-out", signed])
        return signed

    def assert_signature_valid(self, program):
        result = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", program], check=False)
        self.assertEqual(result.returncode, 0, result.stdout.decode(errors="replace"))

    def test_signed_programs_start_cold_and_warm(self):
        for gui in (False, True):
            with self.subTest(gui=gui):
                program = self.pack(gui=gui)
                self.assert_ready_to_sign(program)
                signed = self.sign(program)
                self.assert_signature_valid(signed)
                # No padding was needed: the table starts where kovra-pack's output ended.
                self.assertEqual(certificate_entry(signed)[1].VirtualAddress, os.path.getsize(program))
                cache = self.fresh("cache")
                cold = self.start(signed, cache)
                self.assertEqual((cold.returncode, cold.stderr), (7, b""))
                folder = os.path.join(cache, "signed-" + self.version)
                self.assertTrue(os.path.isfile(os.path.join(folder, ".hazir")))
                # A warm start runs what is in the folder, not what is in the file.
                with open(os.path.join(folder, "app", "main.py"), "w") as script:
                    script.write("exit=9\n")
                warm = self.start(signed, cache)
                self.assertEqual((warm.returncode, warm.stderr), (9, b""))

    # Zeros added after the last entry, which readers ignore, make lengths the signer must pad.
    def test_signing_padding_is_not_read_as_package(self):
        program = self.pack()
        data = read(program)
        for extra in (1, 3, 7):
            with self.subTest(extra=extra):
                unpadded = self.fresh("unpadded.exe")
                write(unpadded, data[:-16] + b"\0" * extra + data[-16:])
                signed = self.sign(unpadded)
                table = certificate_entry(signed)[1].VirtualAddress
                self.assertEqual(table - os.path.getsize(unpadded), 8 - extra)
                started = self.start(signed, self.fresh("cache"))
                self.assertEqual((started.returncode, started.stderr), (7, b""))

    def test_bytes_after_the_signature_leave_no_package(self):
        signed = self.sign(self.pack())
        for tail in (b"x", b"\0" * 8):
            with self.subTest(tail=tail):
                appended = self.fresh("appended.exe")
                write(appended, read(signed) + tail)
                started = self.start(appended, self.fresh("cache"))
                self.assertEqual(started.returncode, 1)
                self.assertEqual(report_line(started), NO_PAYLOAD)

    def test_entries_pointing_nowhere_sensible_leave_the_trailer_at_the_end(self):
        program = self.pack()
        size = os.path.getsize(program)
        entry_offset = certificate_entry(program)[1].get_file_offset()
        for address, length in ((0x1000, 0x200), (size - 8, 16), (size, 8), (0xFFFFFFF0, 0x20), (0x40, size - 0x40)):
            with self.subTest(address=address, length=length):
                bent = self.fresh("bent.exe")
                data = bytearray(read(program))
                struct.pack_into("<II", data, entry_offset, address, length & 0xFFFFFFFF)
                write(bent, data)
                started = self.start(bent, self.fresh("cache"))
                self.assertEqual((started.returncode, started.stderr), (7, b""))

    def test_a_signed_template_is_copied_without_its_table(self):
        template = self.sign(shutil.copy(os.path.join(packed.BIN, "launcher-console.exe"), self.fresh("template.exe")))
        self.assert_signature_valid(template)
        program = self.pack(launcher=template)
        self.assert_ready_to_sign(program)
        signed = self.sign(program)
        self.assert_signature_valid(signed)
        started = self.start(signed, self.fresh("cache"))
        self.assertEqual((started.returncode, started.stderr), (7, b""))

    # Headers that reach past the first 4 KiB (SizeOfHeaders 0x1200 for 96 sections): the
    # launcher and kovra-pack read the whole header region and find the signed package all the same.
    def test_a_template_with_many_sections_signs_and_runs(self):
        template = os.path.join(packed.BIN, "template-many-sections.exe")
        headers = pefile.PE(template, fast_load=True)
        self.assertGreater(headers.OPTIONAL_HEADER.SizeOfHeaders, 4096)
        program = self.pack(launcher=template)
        self.assert_ready_to_sign(program)
        signed = self.sign(program)
        self.assert_signature_valid(signed)
        verified = self.kovra_pack("verify", windows(signed))
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"signed (certificate table of {certificate_entry(signed)[1].Size} bytes)\n".encode(), verified.stdout)
        cache = self.fresh("cache")
        for start in ("cold", "warm"):
            started = self.start(signed, cache)
            self.assertEqual((started.returncode, started.stderr), (7, b""), start)

    def test_a_signed_packed_program_is_no_template(self):
        signed = self.sign(self.pack())
        output = self.fresh("repacked.exe")
        result = run([packed.WINE_RUN, os.path.join(packed.BIN, "kovra-pack.exe"), "build", "--name", "again", "--version", "1",
                      "--entry", "app/main.py", "--python", windows(self.path("python")), "--launcher",
                      windows(signed), "--output", windows(output), windows(self.path("app"))], check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"already carries a package", result.stderr)
        self.assertFalse(os.path.exists(output))

    def test_the_signature_covers_the_package(self):
        signed = self.sign(self.pack())
        data = bytearray(read(signed))
        table = certificate_entry(signed)[1].VirtualAddress
        data[table - 40] ^= 1  # a byte of the last entry
        tampered = self.fresh("tampered.exe")
        write(tampered, data)
        result = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", tampered], check=False)
        self.assertNotEqual(result.returncode, 0)

    def test_a_signed_program_runs_the_real_interpreter(self):
        embeddable = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "cpython",
                                  "python-3.8.1-embed-amd64.zip")
        if not os.path.isfile(embeddable):
            self.skipTest(f"{embeddable} is absent")
        python, app = self.fresh("cpython"), self.fresh("app")
        shutil.unpack_archive(embeddable, python)
        os.makedirs(app)
        with open(os.path.join(app, "main.py"), "w") as script:
            script.write("import sys\nprint('salam', sys.argv[1:])\nsys.exit(3)\n")
        program = self.fresh("cpython.exe")
        run([packed.WINE_RUN, os.path.join(packed.BIN, "kovra-pack.exe"), "build", "--name", "signed-cpython", "--version", "1",
             "--entry", os.path.basename(app) + "/main.py", "--python", windows(python), "--level", "1",
             "--output", windows(program), windows(app)])
        signed = self.sign(program)
        self.assert_signature_valid(signed)
        env = dict(os.environ, KOVRA_KES=windows(self.fresh("cache")))
        # CPython under Wine wants pipes as all three standard handles.
        for start in ("cold", "warm"):
            with self.subTest(start=start):
                result = subprocess.run([packed.WINE_RUN, signed, "bir"], stdin=subprocess.PIPE, capture_output=True,
                                        env=env, timeout=120)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(result.stdout.replace(b"\r\n", b"\n"), b"salam ['bir']\n")

    def test_list_verify_and_extract_read_signed_programs(self):
        signed = self.sign(self.pack())
        table = certificate_entry(signed)[1]
        listed = self.kovra_pack("list", windows(signed))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(b"name:         signed\n", listed.stdout)
        self.assertIn(b"app/main.py\n", listed.stdout)
        verified = self.kovra_pack("verify", windows(signed))
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"signed (certificate table of {table.Size} bytes)\n".encode(), verified.stdout)
        folder = self.fresh("extracted")
        extracted = self.kovra_pack("extract", windows(signed), windows(folder))
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.assertEqual(read(os.path.join(folder, "app", "main.py")), b"exit=7\n")
        self.assertEqual(read(os.path.join(folder, "python", "python.exe")), read(os.path.join(packed.BIN, "python.exe")))
        # And after the signature, verify refuses as the launcher does.
        appended = self.fresh("appended.exe")
        write(appended, read(signed) + b"x")
        refused = self.kovra_pack("verify", windows(appended))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("yük tapılmadı".encode(), refused.stderr)

    # The package is checked, the signature is not: verify says so, and which tools check it.
    # A byte changed after signing is found by the fingerprint before anything is written.
    def test_verify_and_extract_check_the_fingerprint_of_a_signed_program(self):
        signed = self.sign(self.pack())
        verified = self.kovra_pack("verify", windows(signed))
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(b", fingerprint xxh3-128:", verified.stdout)
        self.assertIn(b"the signature is not checked here; check it with osslsigncode verify -in ", verified.stdout)
        self.assertIn(b" or signtool verify /pa ", verified.stdout)

        data = bytearray(read(signed))
        table = certificate_entry(signed)[1].VirtualAddress
        _, entries, _ = packed.entry_records(data, table)
        at = next(offset for path, offset, _ in entries if path == "app/main.py")
        data[at] ^= 0x20  # "exit=7" becomes "Exit=7": still a script, no longer the one signed
        damaged = self.fresh("damaged.exe")
        write(damaged, data)
        refused = self.kovra_pack("verify", windows(damaged))
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b": damaged: the payload's fingerprint is xxh3-128:", refused.stderr)
        folder = self.fresh("extracted")
        refused = self.kovra_pack("extract", windows(damaged), windows(folder))
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b": damaged: ", refused.stderr)
        self.assertFalse(os.path.exists(folder))
        cache = self.fresh("cache")
        started = self.start(damaged, cache)
        self.assertEqual(started.returncode, 1)
        self.assertTrue(report_line(started).endswith(f"-{self.version}): yük zədələnib\n"), started.stderr)
        self.assertEqual(os.listdir(cache), [])


if __name__ == "__main__":
    main()
