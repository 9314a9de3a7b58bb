# Run by kovra-pack with an interpreter of the packed Python's version, to put the compiled code
# of the module archive's modules into the package. Arguments: what the interpreter must be
# ("magic HEX", or "version X.Y" for a final release of it) and the bootstrap, laid out with its
# archive as in the package. The first line says what this interpreter is; then, when it is the
# one asked for, the bootstrap is run and every module of the archive is compiled through its
# loader, as an import would, so that the code cache it writes at exit is the one a run would
# write. A module that does not compile is named ("failed NAME: ERROR") and left to the run.
import sys
import importlib.util

wanted, bootstrap = sys.argv[1], sys.argv[2]
magic = importlib.util.MAGIC_NUMBER.hex()
version = sys.version_info
print('interpreter %s %d.%d.%d %s' % (magic, version[0], version[1], version[2], version[3]))
kind, _, value = wanted.partition(' ')
if (kind == 'magic' and value != magic) or \
        (kind == 'version' and (value != '%d.%d' % version[:2] or version[3] != 'final')):
    sys.exit(3)
if sys.flags.optimize or sys.flags.hash_randomization:
    # Code compiled so would differ from an import's, or from one build to the next.
    print('refused: PYTHONOPTIMIZE or hash randomization is on')
    sys.exit(4)
sys.pycache_prefix = None
import os
import warnings

spec = importlib.util.spec_from_file_location('_kovra_modules', bootstrap)
modules = importlib.util.module_from_spec(spec)
sys.modules['_kovra_modules'] = modules
spec.loader.exec_module(modules)

warnings.simplefilter('ignore')
# Started with -B, so that nothing else is written; the loader writes only into the cache.
sys.dont_write_bytecode = False
count = 0
for key in sorted(modules._archive.members):
    name = modules._archive.members[key][0]
    if not name.endswith('.py'):
        continue
    loader = modules.ArchiveLoader(name, os.path.join(modules._root, *name.split('/')))
    # The code names the module by its package path: the import puts the real path in.
    loader.source_to_code = lambda data, path, name=name: compile(data, name, 'exec', dont_inherit=True)
    try:
        loader.get_code(name)
        count += 1
    except Exception as error:
        print('failed %s: %s: %s' % (name, type(error).__name__, (str(error).splitlines() or [''])[0]))
print('compiled %d' % count)
