# Asks what applications ask of their modules and packages, and compares each answer with the
# one unpacked files give; the archive's own answers are listed where they differ.
# Usage: main.py archive|unpacked [without=rich,setuptools]
import contextlib
import importlib
import importlib.util
import inspect
import io
import linecache
import os
import pkgutil
import runpy
import sys
import threading
import warnings

layout = sys.argv[1]
without = sys.argv[2][len('without='):].split(',') if len(sys.argv) > 2 else []
here = os.path.dirname(os.path.abspath(__file__))
package = os.path.join(here, 'mypkg')
import mypkg.mod  # noqa: E402
import onlymods.a  # noqa: E402
import ns.a  # noqa: E402
import ns.b  # noqa: E402
import ns.c  # noqa: E402

import importlib.metadata as metadata  # noqa: E402
import importlib.resources as resources  # noqa: E402
if sys.version_info >= (3, 9):
    from importlib.resources import as_file, files


def names(items):
    return sorted(name for name in items if name != '__pycache__')


def stderr_of(call):
    linecache.clearcache()  # what an earlier probe read would hide what this one reads
    printed = io.StringIO()
    with contextlib.redirect_stderr(printed):
        call()
    return printed.getvalue()


def raised():
    try:
        mypkg.mod.fail()
    except ValueError:
        sys.excepthook(*sys.exc_info())


def in_thread():
    thread = threading.Thread(target=mypkg.mod.fail)
    thread.start()
    thread.join()


def source_line(printed, where):
    """The line printed after the one naming the place: its source line, or what came instead."""
    lines = printed.splitlines()
    for at, line in enumerate(lines):
        if line.strip().endswith(where):
            return lines[at + 1].strip() if at + 1 < len(lines) else ''
    return 'no line ends with ' + where


def rich_traceback():
    from rich.console import Console
    from rich.traceback import Traceback
    console = Console(file=io.StringIO(), width=200, color_system=None)
    linecache.clearcache()
    try:
        mypkg.mod.fail()
    except ValueError:
        console.print(Traceback())
    printed = console.file.getvalue()
    # The last frame's panel, after its heading: the module's source around the line.
    return "raise ValueError('from the archive')" in printed[printed.rfind(' in fail'):]


def pkg_resources_answers():
    import pkg_resources
    return (sorted(d.project_name for d in pkg_resources.working_set if d.project_name in ('one', 'two', 'setuptools')),
            pkg_resources.get_distribution('one').version,
            pkg_resources.resource_string('mypkg', 'VERSION'), pkg_resources.resource_isdir('mypkg', 'data'))


def as_file_folder():
    with as_file(files('mypkg')) as folder:
        return names(os.listdir(folder)), names(os.listdir(os.path.join(folder, 'sub')))


def legacy_path(name):
    with resources.path('mypkg', name) as path:
        with open(path, 'rb') as f:
            return os.path.basename(path).endswith(name), f.read()[:7]


def opened_file():
    with open(mypkg.mod.__file__, 'rb') as f:
        return f.read()[:6]


JSON = '{"veri": "\u0259la"}\n'
MOD = b'import '
INFO = ['one-1.0.dist-info/METADATA', 'one-1.0.dist-info/RECORD', 'one-1.0.dist-info/entry_points.txt']
# name, the first version that has it, the answer, the unpacked files' answer[, the archive's].
PROBES = [
    ('__file__ and __path__', (3, 8), lambda: (mypkg.mod.__file__ == os.path.join(package, 'mod.py'),
                                              mypkg.__path__ == [package]), (True, True)),
    ('files iterdir', (3, 9), lambda: names(t.name for t in files('mypkg').iterdir()),
     ['VERSION', '__init__.py', 'data', 'mod.py', 'runme.py', 'sub']),
    ('files kinds', (3, 9), lambda: [((files('mypkg') / n).is_file(), (files('mypkg') / n).is_dir())
                                     for n in ('mod.py', 'VERSION', 'data', 'sub', 'missing')],
     [(True, False), (True, False), (False, True), (False, True), (False, False)]),
    ('files joinpath', (3, 9), lambda: files('mypkg').joinpath('data', 'x.json').read_text(encoding='utf-8'), JSON),
    ('files slashes', (3, 9), lambda: (files('mypkg') / 'data/x.json').read_bytes(), JSON.encode()),
    ('files open', (3, 9), lambda: ((files('mypkg') / 'VERSION').open('r', encoding='ascii', errors='strict').read(),
                                    (files('mypkg') / 'mod.py').open('rb').read()[:7],
                                    (files('mypkg') / 'sub' / 'leaf.py').read_text(encoding='utf-8')),
     ('1.2.3\n', MOD, 'LEAF = 1\n')),
    ('files of a folder not on disk', (3, 9), lambda: (names(t.name for t in files('onlymods').iterdir()),
                                                       (files('onlymods') / 'a.py').read_bytes()),
     (['__init__.py', 'a.py'], b'A = 1\n')),
    ('files of a namespace package', (3, 10), lambda: (names(t.name for t in files('ns').iterdir()),
                                                        (files('ns') / 'c' / '__init__.py').read_text(encoding='utf-8'),
                                                        (files('ns') / 'a').is_dir(), (files('ns') / 'x').is_file()),
     (['a', 'b', 'c'], "NAME = 'c'\n", True, False)),
    ('as_file data', (3, 9), lambda: as_file_path(files('mypkg') / 'data' / 'x.json'),
     (os.path.join(package, 'data', 'x.json'), JSON.encode())),
    ('as_file module', (3, 9), lambda: as_file_path(files('mypkg') / 'mod.py')[1][:7], MOD),
    ('as_file folder', (3, 9), as_file_folder, (['VERSION', '__init__.py', 'data', 'mod.py', 'runme.py', 'sub'],
                                                ['__init__.py', 'leaf.py'])),
    ('read_text', (3, 8), lambda: resources.read_text('mypkg', 'VERSION', encoding='ascii', errors='strict'), '1.2.3\n'),
    ('open_binary', (3, 8), lambda: resources.open_binary('mypkg', 'mod.py').read()[:7], MOD),
    ('path', (3, 8), lambda: (legacy_path('VERSION'), legacy_path('mod.py')[1]), ((True, b'1.2.3\n'), MOD)),
    ('contents', (3, 8), lambda: names(resources.contents('mypkg')),
     ['VERSION', '__init__.py', 'data', 'mod.py', 'runme.py', 'sub']),
    ('is_resource', (3, 8), lambda: [resources.is_resource('mypkg', n) for n in ('mod.py', 'VERSION', 'data', 'missing')],
     [True, True, False, False]),
    ('functions of several names', (3, 13), lambda: (
        resources.read_text('mypkg', 'data', 'x.json', encoding='utf-8', errors='strict'),
        names(resources.contents('mypkg', 'sub')), resources.is_resource('mypkg', 'sub', 'leaf.py'),
        resources.open_text('mypkg', 'VERSION', errors='strict').read(), resources.read_binary('onlymods', 'a.py')),
     (JSON, ['__init__.py', 'leaf.py'], True, '1.2.3\n', b'A = 1\n')),
    ('linecache by path', (3, 8), lambda: (linecache.clearcache(), linecache.getline(mypkg.mod.__file__, 5),
                                           len(linecache.getlines(mypkg.mod.__file__))),
     (None, "    raise ValueError('from the archive')\n", 9)),
    ('linecache of real files', (3, 8), lambda: (linecache.getline(os.path.abspath(__file__), 1),
                                                  linecache.getline(os.path.join(package, 'VERSION'), 1)),
     ('# Asks what applications ask of their modules and packages, and compares each answer with the\n', '1.2.3\n')),
    ('warning', (3, 8), lambda: source_line(stderr_of(mypkg.mod.warn), 'UserWarning: careful'),
     "warnings.warn('careful')"),
    ('excepthook', (3, 8), lambda: source_line(stderr_of(raised), 'in fail'), "raise ValueError('from the archive')"),
    ('thread', (3, 8), lambda: source_line(stderr_of(in_thread), 'in fail'), "raise ValueError('from the archive')"),
    ('getsource', (3, 8), lambda: inspect.getsource(mypkg.mod.fail).splitlines()[0], 'def fail():'),
    ('iter_modules', (3, 8), lambda: [(m.name, m.ispkg) for m in pkgutil.iter_modules(mypkg.__path__)],
     [('mod', False), ('runme', False), ('sub', True)]),
    ('walk_packages', (3, 8), lambda: [m.name for m in pkgutil.walk_packages(mypkg.__path__, 'mypkg.')],
     ['mypkg.mod', 'mypkg.runme', 'mypkg.sub', 'mypkg.sub.leaf']),
    ('metadata version', (3, 8), lambda: (metadata.version('one'), metadata.version('two')), ('1.0', '1.0')),
    ('entry points', (3, 8), lambda: [(e.name, e.value, e.load()()) for e in metadata.distribution('one').entry_points],
     [('one', 'ns.a:main', 'main of a')]),
    ('metadata files', (3, 8), lambda: sorted(str(f) for f in metadata.files('one')), ['ns/a/__init__.py'] + INFO,
     ['ns/a/__init__.py'] + INFO if sys.version_info < (3, 12) else INFO),
    ('find_spec origin', (3, 8), lambda: (importlib.util.find_spec('mypkg.mod').origin == mypkg.mod.__file__,
                                          importlib.util.find_spec('ns.a').origin == ns.a.__file__), (True, True)),
    ('run_module', (3, 8), lambda: runpy.run_module('mypkg.runme')['RESULT'], 'mypkg.runme'),
    ('namespace', (3, 8), lambda: (ns.a.NAME, ns.b.NAME, ns.c.NAME, len(ns.__path__)), ('a', 'b', 'c', 2)),
    ('pkg_resources', (3, 8), lambda: 'absent' if 'setuptools' in without else pkg_resources_answers(),
     'absent' if 'setuptools' in without else (['one', 'setuptools', 'two'], '1.0', b'1.2.3\n', True)),
    ('rich traceback', (3, 8), lambda: 'absent' if 'rich' in without else rich_traceback(),
     'absent' if 'rich' in without else True),
    # What still differs from real files.
    ('open __file__', (3, 8), opened_file, b'import', '! FileNotFoundError'),
    ('listdir of a package of modules', (3, 8), lambda: names(os.listdir(os.path.dirname(onlymods.__file__))),
     ['__init__.py', 'a.py'], '! FileNotFoundError'),
    ('metadata files not on disk', (3, 8), lambda: [str(f) for f in metadata.files('one') if not f.locate().exists()],
     [], ['ns/a/__init__.py'] if sys.version_info < (3, 12) else []),
]


def as_file_path(traversable):
    with as_file(traversable) as path:
        with open(path, 'rb') as f:
            return str(path), f.read()


def answer(probe):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', DeprecationWarning)
            return probe()
    except Exception as error:
        return '! ' + type(error).__name__


differ = 0
for name, since, probe, *expected in PROBES:
    if sys.version_info < since:
        continue
    got = answer(probe)
    want = expected[-1] if layout == 'archive' else expected[0]
    if got != want:
        differ += 1
        print('%s: %r, not %r' % (name, got, want))
print('%d probes differ' % differ)
