# Serves the application's pure-Python modules from _kovra_modules.zip beside this file, as if
# they were unpacked where the archive's names say (relative to the application folder), and
# keeps their compiled code in one cache file. Run by 00-kovra-modules.pth as site starts.
import sys
import marshal
import _frozen_importlib_external as _external

_os = sys.modules.get('os') or __import__('os')
_path = _os.path
_here = _path.dirname(_path.abspath(__file__))
_root = _path.normpath(_path.join(_here, '..', '..', '..'))
_archive_file = _path.join(_here, '_kovra_modules.zip')
_cache_file = _path.join(_here, '_kovra_modules.cache')
_magic = _external.MAGIC_NUMBER


def _key(path):
    """A path as the archive's folder table knows it: relative to the root, case folded, '/'."""
    path = _path.normcase(_path.normpath(_path.abspath(path)))
    root = _path.normcase(_root)
    if path == root:
        return ''
    if not path.startswith(root + '\\') and not path.startswith(root + '/'):
        return None
    return path[len(root) + 1:].replace('\\', '/')


class _CodeCache:
    """Compiled code of the archive's modules and the archive's parsed directory, one file for
    the folder: read whole at start, written aside and renamed over at exit when this run added
    to it, so that another instance sees the old file or the new one, never part of one."""

    def __init__(self, file):
        self.file = file
        self.directory, self.code = self._load()
        self.added = False

    def _load(self):
        try:
            with open(self.file, 'rb') as f:
                data = f.read()
            if data[:4] == _magic:
                directory, code = marshal.loads(data[4:])
                if type(code) is dict:
                    return directory, code
        except Exception:
            pass
        return None, {}

    def save(self, directory):
        # With PYTHONDONTWRITEBYTECODE nothing is kept, as for real files.
        if not self.added or sys.dont_write_bytecode:
            return
        code = self._load()[1]  # what other instances added meanwhile
        code.update(self.code)
        aside = '%s.%d.tmp' % (self.file, _os.getpid())
        try:
            with open(aside, 'wb') as f:
                f.write(_magic + marshal.dumps((directory, code)))
            _os.replace(aside, self.file)
        except OSError:
            # A read-only folder, or the file held by an instance reading it: the next run tries.
            try:
                _os.remove(aside)
            except OSError:
                pass


class _Archive:
    """The zip's central directory, read once, or taken from the code cache while the archive
    is the file it was read from; the file is mapped when a member is read."""

    def __init__(self, file, cached):
        self.file = file
        self.data = None
        self.stamp = self._stamp()
        if cached is not None and cached[0] == self.stamp:
            self.members, self.folders = cached[1], cached[2]
            self.read_anew = False
        else:
            self._map()
            self._read_directory(self.data.rfind(b'PK\x05\x06'))
            self.read_anew = True

    def _stamp(self):
        # Its size and its last bytes: the end record, whose comment is the packer's check value
        # of the rest. Not its time, which unpacking changes: the cache made at build stays valid.
        with open(self.file, 'rb') as f:
            size = f.seek(0, 2)
            f.seek(max(0, size - 64))
            return size, f.read()

    def _map(self):
        import mmap
        with open(self.file, 'rb') as f:
            self.data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

    def _read_directory(self, end):
        self.members = {}  # case-folded name -> (name, method, offset, compressed, size, crc)
        self.folders = {}  # case-folded folder -> {name in it: whether it is a folder}
        data = self.data
        count = int.from_bytes(data[end + 10:end + 12], 'little')
        at = int.from_bytes(data[end + 16:end + 20], 'little')
        for _ in range(count):
            head = data[at:at + 46]
            name_length = int.from_bytes(head[28:30], 'little')
            name = data[at + 46:at + 46 + name_length].decode('utf-8')
            self.members[name.lower()] = (name, int.from_bytes(head[10:12], 'little'),
                                          int.from_bytes(head[42:46], 'little'), int.from_bytes(head[20:24], 'little'),
                                          int.from_bytes(head[24:28], 'little'), int.from_bytes(head[16:20], 'little'))
            at += 46 + name_length + int.from_bytes(head[30:32], 'little') + int.from_bytes(head[32:34], 'little')
            folder, is_folder = name, False
            while folder:
                folder, _, leaf = folder.rpartition('/')
                names = self.folders.setdefault(folder.lower(), {})
                if leaf in names:
                    break
                names[leaf] = is_folder
                is_folder = True

    def directory(self):
        return self.stamp, self.members, self.folders

    def read(self, member):
        name, method, offset, compressed, size, crc = member
        if self.data is None:
            self._map()
        data = self.data
        start = offset + 30 + int.from_bytes(data[offset + 26:offset + 28], 'little') + \
            int.from_bytes(data[offset + 28:offset + 30], 'little')
        raw = data[start:start + compressed]
        if method == 8:
            import zlib
            raw = zlib.decompress(raw, -15)
        return raw


_cache = _CodeCache(_cache_file)
_archive = _Archive(_archive_file, _cache.directory)
_cache.added = _archive.read_anew


class ArchiveLoader(_external.SourceFileLoader):
    """Loads a module of the archive. A SourceFileLoader as far as others can tell (pkg_resources
    picks its provider by the loader's type), whose bytes come from the archive and whose
    compiled code goes to the code cache instead of __pycache__."""

    def get_data(self, path):
        key = _key(path)
        if key is not None:
            member = _archive.members.get(key.lower())
            if member is not None:
                return _archive.read(member)
            code = _cache.code.get(key.lower())
            if code is not None:
                return code
            if '/__pycache__/' in key.lower():
                raise FileNotFoundError(path)
        with open(path, 'rb') as f:
            return f.read()

    def path_stats(self, path):
        key = _key(path)
        member = _archive.members.get(key.lower()) if key is not None else None
        if member is None:
            return super().path_stats(path)
        # The folder is never changed in place: the member's checksum serves as its time.
        return {'mtime': member[5], 'size': member[4]}

    def set_data(self, path, data, *, _mode=0o666):
        key = _key(path)
        if key is None:
            return
        _cache.code[key.lower()] = bytes(data)
        _cache.added = True

    # Resources: the archive's files and the real files of the package's folder together.
    def get_resource_reader(self, name):
        return self if self.is_package(name) else None

    def _folder(self):
        return _path.dirname(self.path)

    def open_resource(self, resource):
        import io
        real = _path.join(self._folder(), resource)
        if _path.isfile(real):
            return open(real, 'rb')
        return io.BytesIO(self.get_data(real))

    def resource_path(self, resource):
        real = _path.join(self._folder(), resource)
        if _path.isfile(real):
            return real
        raise FileNotFoundError(real)

    def is_resource(self, name):
        real = _path.join(self._folder(), name)
        key = _key(real)
        return _path.isfile(real) or (key is not None and key.lower() in _archive.members)

    def contents(self):
        names = set(_archive.folders.get((_key(self._folder()) or '').lower(), ()))
        try:
            names.update(_os.listdir(self._folder()))
        except OSError:
            pass
        return iter(sorted(names))


_extension_suffixes = tuple(_external.EXTENSION_SUFFIXES)


class ArchiveFinder(_external.FileFinder):
    """The finder of one folder that the archive has modules in. A FileFinder of that folder for
    its real files (extension modules, what --unpacked kept), and so to pkg_resources, which
    looks for distributions only on the paths of FileFinders."""

    def __init__(self, path, names):
        super().__init__(path, *_external._get_supported_file_loaders())
        self.names = names  # the archive's names in the folder: name -> is a folder
        self.key = _key(path)
        self.real_names = None

    def invalidate_caches(self):
        self.real_names = None
        super().invalidate_caches()

    def _has_extension(self, tail):
        if self.real_names is None:
            try:
                self.real_names = set(_os.listdir(self.path))
            except OSError:
                self.real_names = set()
        return any(tail + suffix in self.real_names for suffix in _extension_suffixes)

    def _is_package(self, name):
        folder = (self.key + '/' + name if self.key else name).lower()
        return self.names.get(name) is True and _archive.folders.get(folder, {}).get('__init__.py') is False

    def find_spec(self, fullname, target=None):
        tail = fullname.rpartition('.')[2]
        # As among unpacked files, an extension module goes before a source module of its name.
        if not self._has_extension(tail):
            if self._is_package(tail):
                origin = _path.join(self.path, tail, '__init__.py')
                return _external.spec_from_file_location(
                    fullname, origin, loader=ArchiveLoader(fullname, origin),
                    submodule_search_locations=[_path.join(self.path, tail)])
            if self.names.get(tail + '.py') is False:
                origin = _path.join(self.path, tail + '.py')
                return _external.spec_from_file_location(fullname, origin, loader=ArchiveLoader(fullname, origin))
        spec = super().find_spec(fullname, target)
        if spec is None and self.names.get(tail) is True:
            # A folder of the archive without __init__.py: a portion of a namespace package.
            spec = _external._bootstrap.ModuleSpec(fullname, None, is_package=True)
            spec.submodule_search_locations = [_path.join(self.path, tail)]
        return spec


def _iter_archive_modules(finder, prefix=''):
    """pkgutil.iter_modules over a folder of the archive: its modules and its real ones."""
    import pkgutil
    found = {}
    for name, is_folder in finder.names.items():
        if is_folder and finder._is_package(name):
            found.setdefault(name, True)
        elif not is_folder and name.endswith('.py') and name[:-3].isidentifier() and name != '__init__.py':
            found.setdefault(name[:-3], False)
    for name, is_package in pkgutil._iter_file_finder_modules(finder, ''):
        found.setdefault(name, is_package)
    for name in sorted(found):
        yield prefix + name, found[name]


def _path_hook(path):
    # Any other error than ImportError would stop the search through the hooks: a sys.path
    # entry that is no text, or that no path can be made of, is left to the others.
    try:
        key = _key(path or '.')
    except (TypeError, ValueError):
        key = None
    names = _archive.folders.get(key.lower()) if key is not None else None
    if names is None:
        raise ImportError('not a folder of the module archive')
    return ArchiveFinder(path, names)


def _excepthook(kind, value, traceback):
    # Before 3.13 the interpreter's own printer reads source lines by file name only; the
    # traceback module asks the modules' loaders.
    import traceback as _traceback
    _traceback.print_exception(kind, value, traceback)


def _thread_excepthook(args):
    # threading's default hook prints with the interpreter's printer too.
    if args.exc_type is SystemExit or sys.stderr is None:
        return
    import traceback as _traceback
    import _thread
    name = args.thread.name if args.thread is not None else _thread.get_ident()
    sys.stderr.write('Exception in thread %s:\n' % name)
    _traceback.print_exception(args.exc_type, args.exc_value, args.exc_traceback, file=sys.stderr)
    sys.stderr.flush()


def _after_pkgutil(module):
    # pkgutil chooses its listing by the finder's type, and ours would get the FileFinder's.
    module.iter_importer_modules.register(ArchiveFinder, _iter_archive_modules)


def _after_threading(module):
    import _thread
    if getattr(module, 'excepthook', None) is getattr(_thread, '_excepthook', False):
        module.excepthook = _thread_excepthook


# Modules that are told of the archive as they are first imported: importing them at every start
# would cost more than the rest of the bootstrap.
_when_imported = {'pkgutil': _after_pkgutil}
if sys.version_info < (3, 13):
    _when_imported['threading'] = _after_threading


class _Registering:
    """The loader of such a module: runs it with its own loader's code, then tells it."""

    def __init__(self, loader, after):
        self.loader = loader
        self.after = after

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        if hasattr(self.loader, 'get_code'):
            exec(self.loader.get_code(module.__name__), module.__dict__)
        else:
            self.loader.exec_module(module)
        self.after(module)


class _Watch:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        after = _when_imported.pop(name, None)
        if after is None:
            return None
        sys.meta_path.remove(cls)
        try:
            spec = _external._bootstrap._find_spec(name, path, target)
        finally:
            if _when_imported:
                sys.meta_path.insert(0, cls)
        if spec is not None:
            spec.loader = _Registering(spec.loader, after)
        return spec


def install():
    sys.path_hooks.insert(0, _path_hook)
    # Folders already looked at were given FileFinders, which would not see the archive.
    for path in list(sys.path_importer_cache):
        if type(path) is str and _key(path or '.') is not None:
            del sys.path_importer_cache[path]
    if sys.excepthook is sys.__excepthook__ and sys.version_info < (3, 13):
        sys.excepthook = _excepthook
    import atexit
    atexit.register(lambda: _cache.save(_archive.directory()))
    for name in list(_when_imported):
        if name in sys.modules:
            _when_imported.pop(name)(sys.modules[name])
    if _when_imported:
        sys.meta_path.insert(0, _Watch)


install()
