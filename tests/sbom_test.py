#!/usr/bin/python3
# The bill of materials of a project packed with the official CPython 3.8.1 embeddable zip, Debian's
# pip and setuptools wheels and the wheels beside the repository, checked against those inputs as
# read here: the schema (validate.py), SHA-256 (hashlib), METADATA (email.parser), the DLLs'
# version resources (pefile) and the dependency graph (Debian's packaging evaluating the markers).
# Then the document kovra-pack sbom gives back, the copy stored in the program (inflated by zlib),
# a second build, the native packer's document against the Windows one, and verify.
# Usage: sbom_test.py BIN_DIR WINE_RUN [NATIVE_KOVRA_PACK]
import email.parser
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

import pefile
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import packed_program as packed  # noqa: E402
from packed_program import read, write  # noqa: E402

SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared")
ZIP = os.path.join(SHARED, "cpython", "python-3.8.1-embed-amd64.zip")
VALIDATE = os.path.join(SHARED, "cyclonedx", "validate.py")
SPDX_LIST = os.path.join(SHARED, "cyclonedx", "spdx.schema.json")
DEBIAN_WHEELS = [os.path.join("/usr/share/python-wheels", name)
                 for name in ("pip-23.0.1-py3-none-any.whl", "setuptools-66.1.1-py3-none-any.whl")]
SHARED_WHEELS = os.path.join(SHARED, "wheels")
NATIVE = None
RT_RCDATA = 10

# The packed interpreter as markers see it: 64-bit CPython 3.8.1 on Windows.
WINDOWS_38 = {"implementation_name": "cpython", "implementation_version": "3.8.1", "os_name": "nt",
              "platform_machine": "AMD64", "platform_python_implementation": "CPython", "platform_system": "Windows",
              "python_full_version": "3.8.1", "python_version": "3.8", "sys_platform": "win32", "extra": ""}

# pip and setuptools are named too: kovra-pack installs from the wheelhouse only what is required.
DEPENDENCIES = ["rich>=13", "click", "pip", "setuptools"]

PYPROJECT = """[project]
name = "sbomdemo"
version = "2.0"
dependencies = [""" + ", ".join(f'"{d}"' for d in DEPENDENCIES) + """]

[tool.kovra]
entry = "sbomdemo/main.py"
python = "python-3.8.1-embed-amd64.zip"
wheels = ["wheels"]
inputs = ["sbomdemo"]
output = "dist/sbomdemo.exe"
sbom = "dist/sbom/sbomdemo.cdx.json"
"""


def missing_inputs():
    needed = [ZIP, VALIDATE, SHARED_WHEELS] + DEBIAN_WHEELS
    return [path for path in needed if not os.path.exists(path)]


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def metadata_of(wheel):
    with zipfile.ZipFile(wheel) as archive:
        name = next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA") and n.count("/") == 1)
        return email.parser.Parser().parsestr(archive.read(name).decode())


def spdx_ids():
    """The schema's own list, by lower case: SPDX compares identifiers regardless of case."""
    with open(SPDX_LIST, encoding="utf-8") as schema:
        return {text.lower(): text for text in json.load(schema)["enum"]}


def expected_licenses(metadata):
    ids = spdx_ids()

    def licence(text, expression):
        if text.lower() in ids:
            return {"license": {"id": ids[text.lower()]}}
        return {"expression": text} if expression else {"license": {"name": text}}

    if metadata.get("License-Expression"):
        return [licence(metadata["License-Expression"], True)]
    if metadata.get("License") and metadata["License"] != "UNKNOWN":
        return [licence(metadata["License"], False)]
    return [licence(c.split("::")[-1].strip(), False)
            for c in metadata.get_all("Classifier", []) if c.startswith("License ::")]


def home_page(metadata):
    if metadata.get("Home-page") and metadata["Home-page"] != "UNKNOWN":
        return metadata["Home-page"]
    for url in metadata.get_all("Project-URL", []):
        label, _, address = url.partition(",")
        if label.strip().lower().replace("-", "").replace("_", "").replace(" ", "") == "homepage":
            return address.strip()
    return None


def purl(name, version):
    return f"pkg:pypi/{name.lower().replace('_', '-')}@{version}"


def requires(requirements, packed_names):
    """The packed distributions that requirements name where their markers hold, in order, once each."""
    out = []
    for text in requirements:
        requirement = Requirement(text)
        if requirement.marker and not requirement.marker.evaluate(WINDOWS_38):
            continue
        name = canonicalize_name(requirement.name)
        if name in packed_names and packed_names[name] not in out:
            out.append(packed_names[name])
    return out


def library_version(dll):
    pe = pefile.PE(data=dll)
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            strings.update({k.decode(): v.decode() for k, v in info.StringTable[0].entries.items()})
    return strings.get("ProductVersion") or strings.get("FileVersion")


def stored_document(program):
    """The RCDATA resource KOVRA-SBOM, inflated as the raw DEFLATE stream it is."""
    pe = pefile.PE(data=program)
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_RCDATA:
            continue
        for entry in kind.directory.entries:
            if entry.name is not None and str(entry.name) == "KOVRA-SBOM":
                data = entry.directory.entries[0].data.struct
                offset = pe.get_offset_from_rva(data.OffsetToData)
                return offset, data.Size, zlib.decompress(program[offset:offset + data.Size], -15)
    return None


@unittest.skipIf(missing_inputs(), f"needs {', '.join(missing_inputs())} (the official zip and wheels beside the "
                 "repository, Debian's python3-pip-whl and python3-setuptools-whl)")
class BillOfMaterials(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="kovra-sbom-")
        cls.project = cls.make_project("project")
        cls.built = cls.kovra_pack(["build"], cwd=cls.project)
        cls.document_path = os.path.join(cls.project, "dist", "sbom", "sbomdemo.cdx.json")
        cls.program = os.path.join(cls.project, "dist", "sbomdemo.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def make_project(cls, name):
        folder = os.path.join(cls.temp, name)
        os.makedirs(os.path.join(folder, "sbomdemo"))
        os.makedirs(os.path.join(folder, "wheels"))
        os.makedirs(os.path.join(folder, "dist"))
        write(os.path.join(folder, "pyproject.toml"), PYPROJECT.encode())
        write(os.path.join(folder, "sbomdemo", "main.py"), b"import rich, click\nprint('salam')\n")
        write(os.path.join(folder, "sbomdemo", "helper.py"), b"GREETING = 'salam'\n")
        shutil.copy(ZIP, folder)
        for wheel in DEBIAN_WHEELS + [os.path.join(SHARED_WHEELS, n) for n in os.listdir(SHARED_WHEELS)
                                      if n.endswith(".whl")]:
            shutil.copy(wheel, os.path.join(folder, "wheels"))
        return folder

    @classmethod
    def kovra_pack(cls, args, cwd=None, env=None):
        return subprocess.run([packed.WINE_RUN, os.path.join(packed.BIN, "kovra-pack.exe")] + args, cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=300)

    def document(self):
        self.assertEqual(self.built.returncode, 0, self.built.stderr)
        return json.loads(read(self.document_path))

    def test_the_document_is_valid_cyclonedx(self):
        self.document()
        result = subprocess.run(["/usr/bin/python3", VALIDATE, self.document_path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_it_names_the_program_interpreter_and_libraries(self):
        bom = self.document()
        self.assertEqual(bom["metadata"]["tools"]["components"][0]["name"], "kovra-pack")
        application = bom["metadata"]["component"]
        self.assertEqual((application["type"], application["name"], application["version"]),
                         ("application", "sbomdemo", "2.0"))
        self.assertIn({"name": "kovra:program-file", "value": "sbomdemo.exe"}, application["properties"])
        self.assertNotIn("timestamp", bom["metadata"])
        components = {c["bom-ref"]: c for c in bom["components"]}
        runtime = components["python"]
        self.assertEqual(runtime["version"], "3.8.1")
        self.assertEqual(runtime["cpe"], "cpe:2.3:a:python:python:3.8.1:*:*:*:*:*:*:*")
        self.assertEqual(runtime["hashes"], [{"alg": "SHA-256", "content": sha256(read(ZIP))}])
        # The DLL says it is the PSF's CPython, whose LICENSE.txt the zip packs.
        self.assertEqual(runtime["licenses"], [{"license": {"id": "PSF-2.0"}}])
        with zipfile.ZipFile(ZIP) as archive:
            dlls = {n: archive.read(n) for n in archive.namelist()
                    if n.lower().endswith(".dll") and n.lower() not in ("python38.dll", "python3.dll")}
        self.assertIn("libcrypto-1_1.dll", dlls)
        libraries = [ref for ref in components if ref.startswith("python/")]
        self.assertEqual(sorted(libraries), sorted("python/" + n for n in dlls))
        for name, dll in dlls.items():
            library = components["python/" + name]
            self.assertEqual(library["hashes"][0]["content"], sha256(dll), name)
            self.assertEqual(library.get("version"), library_version(dll), name)
        self.assertEqual(components["python/libssl-1_1.dll"]["cpe"], "cpe:2.3:a:openssl:openssl:1.1.1d:*:*:*:*:*:*:*")

    def test_each_distribution_as_its_wheel_describes_it(self):
        bom = self.document()
        wheels = sorted(os.listdir(os.path.join(self.project, "wheels")))
        libraries = [c for c in bom["components"] if c.get("purl", "").startswith("pkg:pypi/")]
        self.assertEqual(len(libraries), len(wheels))
        by_purl = {c["purl"]: c for c in libraries}
        for wheel in wheels:
            path = os.path.join(self.project, "wheels", wheel)
            metadata = metadata_of(path)
            component = by_purl[purl(metadata["Name"], metadata["Version"])]
            self.assertEqual(component["bom-ref"], component["purl"])
            self.assertEqual((component["type"], component["name"], component["version"]),
                             ("library", metadata["Name"], metadata["Version"]))
            self.assertEqual(component["hashes"], [{"alg": "SHA-256", "content": sha256(read(path))}], wheel)
            self.assertEqual(component.get("licenses", []), expected_licenses(metadata), wheel)
            self.assertEqual(component.get("description"), metadata.get("Summary"), wheel)
            references = component.get("externalReferences", [])
            self.assertEqual([r["url"] for r in references], [home_page(metadata)] if home_page(metadata) else [])
        self.assertEqual(by_purl["pkg:pypi/typing-extensions@4.4.0"]["name"], "typing_extensions")
        self.assertEqual(by_purl["pkg:pypi/pip@23.0.1"]["licenses"], [{"license": {"id": "MIT"}}])

    def test_the_dependency_graph_follows_the_requirements(self):
        bom = self.document()
        graph = {d["ref"]: d["dependsOn"] for d in bom["dependencies"]}
        metadata = [metadata_of(os.path.join(self.project, "wheels", w))
                    for w in sorted(os.listdir(os.path.join(self.project, "wheels")))]
        packed_names = {canonicalize_name(m["Name"]): purl(m["Name"], m["Version"]) for m in metadata}
        for m in metadata:
            self.assertEqual(graph[purl(m["Name"], m["Version"])],
                             requires(m.get_all("Requires-Dist", []), packed_names), m["Name"])
        self.assertEqual(graph["program"],
                         ["application-files", "python"] + requires(DEPENDENCIES, packed_names))
        # Markers for Windows and 3.8: click needs colorama, rich typing_extensions; markdown-it-py not.
        self.assertIn("pkg:pypi/colorama@0.4.6", graph["pkg:pypi/click@8.1.3"])
        self.assertIn("pkg:pypi/typing-extensions@4.4.0", graph["pkg:pypi/rich@13.3.1"])
        self.assertEqual(graph["pkg:pypi/markdown-it-py@2.1.0"], ["pkg:pypi/mdurl@0.1.2"])
        self.assertEqual(sorted(graph["python"]), sorted(c["bom-ref"] for c in bom["components"]
                                                          if c["bom-ref"].startswith("python/")))
        self.assertEqual(set(graph), {c["bom-ref"] for c in bom["components"]} | {"program"})

    def test_the_program_gives_its_document_back(self):
        document = read(self.document_path)
        self.assertEqual(self.built.returncode, 0, self.built.stderr)
        printed = self.kovra_pack(["sbom", packed.windows(self.program)])
        self.assertEqual((printed.returncode, printed.stdout), (0, document), printed.stderr)
        copy = os.path.join(self.temp, "copy.json")
        written = self.kovra_pack(["sbom", packed.windows(self.program), "--output", packed.windows(copy)])
        self.assertEqual(written.returncode, 0, written.stderr)
        self.assertEqual(read(copy), document)
        self.assertEqual(stored_document(read(self.program))[2], document)

    def test_two_builds_give_the_same_document(self):
        self.assertEqual(self.built.returncode, 0, self.built.stderr)
        again = self.make_project("again")
        rebuilt = self.kovra_pack(["build"], cwd=again)
        self.assertEqual(rebuilt.returncode, 0, rebuilt.stderr)
        self.assertEqual(read(os.path.join(again, "dist", "sbom", "sbomdemo.cdx.json")), read(self.document_path))
        # The application's files counted wherever the layout stores them: helper.py is archived.
        files = [c for c in json.loads(read(self.document_path))["components"] if c["bom-ref"] == "application-files"]
        unpacked = self.kovra_pack(["build", "--unpacked"], cwd=again)
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        unpacked_files = [c for c in json.loads(read(os.path.join(again, "dist", "sbom", "sbomdemo.cdx.json")))["components"]
                          if c["bom-ref"] == "application-files"]
        self.assertEqual(files[0]["properties"], [{"name": "kovra:file-count", "value": "2"}])
        self.assertEqual(unpacked_files[0]["properties"], files[0]["properties"])
        dated = self.kovra_pack(["build"], cwd=again, env=dict(os.environ, SOURCE_DATE_EPOCH="1767225600"))
        self.assertEqual(dated.returncode, 0, dated.stderr)
        bom = json.loads(read(os.path.join(again, "dist", "sbom", "sbomdemo.cdx.json")))
        self.assertEqual(bom["metadata"]["timestamp"], "2026-01-01T00:00:00Z")
        self.assertNotEqual(bom["serialNumber"], json.loads(read(self.document_path))["serialNumber"])

    @unittest.skipUnless(len(sys.argv) > 3 and os.path.exists(sys.argv[3]), "needs the native kovra-pack")
    def test_the_native_packer_writes_the_same_document(self):
        self.assertEqual(self.built.returncode, 0, self.built.stderr)
        native = self.make_project("native")
        result = subprocess.run([sys.argv[3], "build"], cwd=native, capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(os.path.join(native, "dist", "sbom", "sbomdemo.cdx.json")), read(self.document_path))
        printed = subprocess.run([sys.argv[3], "sbom", self.program], capture_output=True)
        self.assertEqual(printed.stdout, read(self.document_path))

    def test_verify_compares_the_document_with_the_package(self):
        self.assertEqual(self.built.returncode, 0, self.built.stderr)
        verified = self.kovra_pack(["verify", packed.windows(self.program)])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(b"its bill of materials names the 9 distributions it holds", verified.stdout)
        program = read(self.program)
        offset, size, document = stored_document(program)
        held = [c["purl"] for c in json.loads(document)["components"] if "purl" in c]
        cases = [
            (held[1:], f"does not name {held[0]}, which the package holds"),
            (held + ["pkg:pypi/fake@1.0"], "names pkg:pypi/fake@1.0, which the package does not hold"),
        ]
        for purls, message in cases:
            # A shorter document in the resource's place; bytes after the DEFLATE stream are not read.
            forged = json.dumps({"components": [{"purl": p} for p in purls]}).encode()
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            stream = compressor.compress(forged) + compressor.flush()
            self.assertLessEqual(len(stream), size)
            changed = os.path.join(self.temp, "forged.exe")
            write(changed, program[:offset] + stream + bytes(size - len(stream)) + program[offset + size:])
            result = self.kovra_pack(["verify", packed.windows(changed)])
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn(message.encode(), result.stderr)

    def test_an_sbom_over_an_input_is_refused(self):
        project = self.make_project("refused")  # of its own: a failure here must not spoil the others' wheels
        wheel = os.path.join(project, "wheels", "pip-23.0.1-py3-none-any.whl")
        before = read(wheel)
        output = os.path.join(self.temp, "refused.exe")
        result = self.kovra_pack(["build", "--sbom", "wheels/pip-23.0.1-py3-none-any.whl", "--output",
                                  packed.windows(output)], cwd=project)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(b"which writing it would destroy", result.stderr)
        self.assertEqual(read(wheel), before)
        self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    packed.main()
