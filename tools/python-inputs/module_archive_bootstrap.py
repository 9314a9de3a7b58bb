# Serves the application's pure-Python modules from _kovra_modules.zip beside this file, as if
# they were unpacked where the archive's names say (relative to the application folder), and
# keeps their compiled code in one cache file. Run by 00-kovra-modules.pth as site starts.
import sys
import marshal
import _thread
# The loaded module that importlib.machinery and importlib.util take these names from: importing
# those (and the types, warnings and contextlib they import) would cost every start more time
# than the bootstrap's own work; only the names they make public are used.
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
    the folder: its head (the directory and where each module's code lies) read at start, a
    module's code when it is imported (a program packed with its code compiled imports few of
    the modules it carries), written aside and renamed over at exit when this run added to it,
    so that another instance sees the old file or the new one, never part of one."""

    def __init__(self, file):
        self.file = file
        self.code = {}  # what this run compiled
        self.directory, self._index, self._open, self._base = self._read_head()
        self._lock = _thread.allocate_lock()
        self.added = False

    def _read_head(self):
        # The file: the magic, the head's length (4 bytes, little-endian), the head marshalled,
        # then the code, at the head's offsets from its end.
        try:
            f = open(self.file, 'rb')
        except OSError:
            return None, {}, None, 0
        try:
            start = f.read(8)
            if start[:4] == _magic and len(start) == 8:
                size = int.from_bytes(start[4:], 'little')
                directory, index = marshal.loads(f.read(size))
                if type(index) is dict:
                    return directory, index, f, 8 + size
        except Exception:
            pass
        f.close()
        return None, {}, None, 0

    def get(self, key):
        code = self.code.get(key)
        if code is not None:
            return code
        at = self._index.get(key)
        with self._lock:
            if self._open is None or type(at) is not tuple or len(at) != 2:
                return None
            try:
                if hasattr(_os, 'pread'):
                    # A forked child shares the file's position with its parent.
                    code = _os.pread(self._open.fileno(), at[1], self._base + at[0])
                else:
                    self._open.seek(self._base + at[0])
                    code = self._open.read(at[1])
            except Exception:
                return None
        return code if type(code) is bytes and len(code) == at[1] else None

    def _everything(self):
        """All the code the file holds now, as one dict: what other instances added meanwhile."""
        other = _CodeCache(self.file)
        try:
            code = {}
            for key in other._index:
                value = other.get(key)
                if value is not None:
                    code[key] = value
            return code
        finally:
            other.close()

    def close(self):
        with self._lock:
            if self._open is not None:
                self._open.close()
                self._open = None

    def save(self, directory):
        self._remove_leftovers()
        # Windows renames nothing over a file held open.
        self.close()
        # With PYTHONDONTWRITEBYTECODE nothing is kept, as for real files.
        if not self.added or sys.dont_write_bytecode:
            return
        code = self._everything()
        code.update(self.code)
        index, at = {}, 0
        for key in sorted(code):
            index[key] = (at, len(code[key]))
            at += len(code[key])
        head = marshal.dumps((directory, index))
        aside = '%s.%d.tmp' % (self.file, _os.getpid())
        try:
            with open(aside, 'wb') as f:
                f.write(_magic + len(head).to_bytes(4, 'little') + head)
                for key in sorted(code):
                    f.write(code[key])
            _os.replace(aside, self.file)
        except OSError:
            # A read-only folder, or the file held by an instance reading it: the next run tries.
            try:
                _os.remove(aside)
            except OSError:
                pass

    def _remove_leftovers(self):
        """Files aside of instances that ended before they renamed theirs: multiprocessing.Pool's
        with block ends its workers by TerminateProcess, also while they save, so what they
        compiled cannot reach the cache; the process that started them saves its own."""
        folder, name = _path.split(self.file)
        try:
            names = _os.listdir(folder)
        except OSError:
            return
        for other in names:
            pid = other[len(name) + 1:-4]
            if other.startswith(name + '.') and other.endswith('.tmp') and pid.isdigit() and not _runs(int(pid)):
                try:
                    _os.remove(_path.join(folder, other))
                except OSError:
                    pass


def _runs(pid):
    """Whether a process of that id runs (ids are reused: it may be another program)."""
    if pid == _os.getpid():
        return True
    try:
        import _winapi
    except ImportError:
        try:
            _os.kill(pid, 0)
        except ProcessLookupError:
            return False
        except OSError:
            pass
        return True
    try:
        handle = _winapi.OpenProcess(0x00100000, False, pid)  # SYNCHRONIZE
    except OSError as error:
        return getattr(error, 'winerror', None) == 5  # another user's
    try:
        return _winapi.WaitForSingleObject(handle, 0) == 0x102  # WAIT_TIMEOUT
    finally:
        _winapi.CloseHandle(handle)


class _Damaged(OSError):
    """The archive is not what the packer wrote: cut short, overwritten, or gone."""


def _u16(data, at):
    return int.from_bytes(data[at:at + 2], 'little')


def _u32(data, at):
    return int.from_bytes(data[at:at + 4], 'little')


class _Archive:
    """The zip's central directory, read once, or taken from the code cache while the archive
    is the file it was read from; the file is mapped when a member is read.
    Everything read from the file is checked: a damaged archive is a _Damaged, never a wrong
    module."""

    def __init__(self, file, cached):
        self.file = file
        self.data = None
        try:
            self.stamp = self._stamp()
        except FileNotFoundError:
            raise _Damaged('is missing')
        if type(cached) is tuple and len(cached) == 3 and cached[0] == self.stamp:
            self.members, self.folders = cached[1], cached[2]
            self.read_anew = False
        else:
            self._map()
            self._read_directory()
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
            if _os.fstat(f.fileno()).st_size < _END_LENGTH:
                raise _Damaged('is cut short or is no zip archive')
            self.data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

    def _read_directory(self):
        self.members = {}  # case-folded name -> (name, method, offset, compressed, size, crc)
        self.folders = {}  # case-folded folder -> {name in it: whether it is a folder}
        data = self.data
        # The end record is the last thing in the file, but for its comment (the packer's check
        # value of the rest).
        end = data.rfind(_END_SIGNATURE, max(0, len(data) - _END_LENGTH - _MOST_COMMENT_LENGTH))
        if end < 0 or end + _END_LENGTH + _u16(data, end + _END_COMMENT_LENGTH) != len(data):
            raise _Damaged('is cut short or is no zip archive')
        count = _u16(data, end + _END_COUNT)
        size, at = _u32(data, end + _END_DIRECTORY_SIZE), _u32(data, end + _END_DIRECTORY_OFFSET)
        first, stop = at, at + size
        if stop > end:
            raise _Damaged('is cut short')
        for _ in range(count):
            head = data[at:at + _CENTRAL_LENGTH]
            if len(head) < _CENTRAL_LENGTH or at + _CENTRAL_LENGTH > stop or \
                    head[:_SIGNATURE_LENGTH] != _CENTRAL_SIGNATURE:
                raise _Damaged('has a damaged directory')
            name_length = _u16(head, _CENTRAL_NAME_LENGTH)
            offset = _u32(head, _CENTRAL_LOCAL_OFFSET)
            compressed = _u32(head, _CENTRAL_COMPRESSED_SIZE)
            if at + _CENTRAL_LENGTH + name_length > stop or offset + _LOCAL_LENGTH + compressed > first:
                raise _Damaged('has a damaged directory')
            try:
                name = data[at + _CENTRAL_LENGTH:at + _CENTRAL_LENGTH + name_length].decode('utf-8')
            except UnicodeDecodeError:
                raise _Damaged('has a damaged directory')
            self.members[name.lower()] = (name, _u16(head, _CENTRAL_METHOD), offset, compressed,
                                          _u32(head, _CENTRAL_SIZE), _u32(head, _CENTRAL_CRC32))
            at += _CENTRAL_LENGTH + name_length + _u16(head, _CENTRAL_EXTRA_LENGTH) + \
                _u16(head, _CENTRAL_COMMENT_LENGTH)
            folder, is_folder = name, False
            while folder:
                folder, _, leaf = folder.rpartition('/')
                names = self.folders.setdefault(folder.lower(), {})
                if leaf in names:
                    break
                names[leaf] = is_folder
                is_folder = True
        if at != stop:
            raise _Damaged('has a damaged directory')

    def directory(self):
        return self.stamp, self.members, self.folders

    def read(self, member):
        import zlib
        name, method, offset, compressed, size, crc = member
        try:
            if self.data is None:
                self._map()
            data = self.data
            if data[offset:offset + _SIGNATURE_LENGTH] != _LOCAL_SIGNATURE:
                raise _Damaged()
            start = offset + _LOCAL_LENGTH + _u16(data, offset + _LOCAL_NAME_LENGTH) + \
                _u16(data, offset + _LOCAL_EXTRA_LENGTH)
            raw = data[start:start + compressed]
            if method == _DEFLATED:
                raw = zlib.decompress(raw, -15)
            elif method != _STORED:
                raise _Damaged()
            if len(raw) != size or zlib.crc32(raw) != crc:
                raise _Damaged()
        except (OSError, ValueError, zlib.error):
            raise _Damaged(_damage_message('has a damaged member ' + name)) from None
        return raw


def _damage_message(reason):
    return '%s: %s %s: start the program again; if this repeats, delete %s' % (
        __name__, _archive_file, reason, _root)


_cache = _CodeCache(_cache_file)
try:
    _archive = _Archive(_archive_file, _cache.directory)
except (OSError, ValueError) as error:
    # Modules outside the archive still import; the application then names what it lacks.
    _archive = None
    if sys.stderr is not None:
        reason = error.args[0] if type(error) is _Damaged else 'cannot be read (%s)' % (getattr(error, 'strerror', None) or error)
        sys.stderr.write(_damage_message(reason) + '\n')
        sys.stderr.flush()
else:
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
            code = _cache.get(key.lower())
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

    def get_resource_reader(self, name):
        # As a source file's loader gives since 3.10, for a module too: its package's folder.
        return _Resources(_path.dirname(self.path))


class _Resources:
    """importlib.resources' reader of a folder the archive has modules in: files() for 3.9 and
    later, the older calls for 3.8 (and for 3.9 and 3.10's own older functions)."""

    def __init__(self, folder):
        self.folder = folder

    def files(self):
        if (3, 9) <= sys.version_info < (3, 12):
            _as_file_copies_folders()
        return _resource(self.folder)

    def open_resource(self, resource):
        return self.files().joinpath(resource).open('rb')

    def resource_path(self, resource):
        # A real file is handed over by its path, a module of the archive as a copy.
        path = _path.join(self.folder, resource)
        if _path.isfile(path):
            return path
        raise FileNotFoundError(path)

    def is_resource(self, name):
        return self.files().joinpath(name).is_file()

    def contents(self):
        return [item.name for item in self.files().iterdir()]


def _resource(path):
    """What importlib.resources is given for a path: a pathlib.Path where the archive adds nothing
    (so that as_file hands a real file over as it is), else a _Folder or a _Member."""
    key = _key(path)
    if key is not None:
        member = _archive.members.get(key.lower())
        if member is not None:
            return _Member(path, member)
        if key.lower() in _archive.folders:
            return _Folder(path)
    import pathlib
    return pathlib.Path(path)


class _Traversable:
    """What importlib.resources asks of a Traversable, apart from the kind's own answers."""

    def __init__(self, path):
        self.path = path

    @property
    def name(self):
        return _path.basename(self.path)

    def joinpath(self, *descendants):
        path = self.path
        for descendant in descendants:
            path = _path.join(path, *(part for part in _os.fspath(descendant).replace('\\', '/').split('/') if part))
        return _resource(path) if path != self.path else self

    def __truediv__(self, child):
        return self.joinpath(child)

    def read_bytes(self):
        with self.open('rb') as f:
            return f.read()

    def read_text(self, encoding=None, errors=None):
        with self.open(encoding=encoding, errors=errors) as f:
            return f.read()

    def __str__(self):
        return self.path

    def __repr__(self):
        return '%s(%r)' % (type(self).__name__, self.path)


class _Folder(_Traversable):
    """A folder of the archive: its modules and the real folder's files, if it has one."""

    def is_dir(self):
        return True

    def is_file(self):
        return False

    def iterdir(self):
        names = {}
        try:
            for name in _os.listdir(self.path):
                names[_path.normcase(name)] = name
        except OSError:
            pass
        for name in _archive.folders.get(_key(self.path).lower(), ()):
            names.setdefault(_path.normcase(name), name)
        return iter([_resource(_path.join(self.path, name)) for _, name in sorted(names.items())])

    def open(self, mode='r', *args, **kwargs):
        raise IsADirectoryError(self.path)


class _Member(_Traversable):
    """A module of the archive, read from it when opened."""

    def __init__(self, path, member):
        super().__init__(path)
        self.member = member

    def is_dir(self):
        return False

    def is_file(self):
        return True

    def iterdir(self):
        raise NotADirectoryError(self.path)

    def open(self, mode='r', *args, **kwargs):
        import io
        if mode not in ('r', 'rb'):
            raise ValueError('a module of the archive opens for reading only, not %r' % mode)
        data = io.BytesIO(_archive.read(self.member))
        return data if mode == 'rb' else io.TextIOWrapper(data, *args, **kwargs)


class _Portions(_Traversable):
    """A namespace package's folders as one, as importlib.resources' own merged path gives them
    from 3.10 on, each folder with the archive's modules in it."""

    def __init__(self, paths):
        super().__init__(paths[0])
        self.paths = paths

    def is_dir(self):
        return True

    def is_file(self):
        return False

    def iterdir(self):
        found = {}
        for path in self.paths:
            folder = _resource(path)
            if folder.is_dir():
                for item in folder.iterdir():
                    found.setdefault(item.name, []).append(item)
        return iter([items[0] if len(items) == 1 or not items[0].is_dir() else _Portions([str(item) for item in items])
                     for _, items in sorted(found.items())])

    def joinpath(self, *descendants):
        items = [_resource(path).joinpath(*descendants) for path in self.paths]
        return next((item for item in items if item.is_file() or item.is_dir()), items[0])

    def open(self, mode='r', *args, **kwargs):
        raise IsADirectoryError(self.path)


class _NamespaceResources:
    def __init__(self, paths):
        self.paths = paths

    def files(self):
        return _Portions(self.paths)


def _namespace_reader(reader_of):
    # The import system makes a namespace package's loader itself; its reader takes folders on
    # disk alone, and the namespace's path is known only as the loader's private _path.
    def get_resource_reader(self, name):
        paths = list(self._path)
        if any(_key(path) is not None and _key(path).lower() in _archive.folders for path in paths):
            return _NamespaceResources(paths)
        return reader_of(self, name)
    return get_resource_reader


def _as_file_copies_folders():
    # Before 3.12 as_file hands over pathlib.Path folders as they are and copies only files: a
    # _Folder is copied whole, as 3.12 does.
    import importlib.resources as resources
    if _Folder in resources.as_file.registry:
        return
    import contextlib

    @contextlib.contextmanager
    def copied(folder):
        import tempfile
        import pathlib
        import shutil
        temporary = tempfile.mkdtemp()
        try:
            _copy(folder, _path.join(temporary, folder.name))
            yield pathlib.Path(temporary, folder.name)
        finally:
            shutil.rmtree(temporary, ignore_errors=True)
    resources.as_file.register(_Folder, copied)


def _copy(item, target):
    if item.is_dir():
        _os.mkdir(target)
        for child in item.iterdir():
            _copy(child, _path.join(target, child.name))
    else:
        with open(target, 'wb') as f:
            f.write(item.read_bytes())


_extension_suffixes = tuple(_external.EXTENSION_SUFFIXES)


class ArchiveFinder(_external.FileFinder):
    """The finder of one folder that the archive has modules in. A FileFinder of that folder for
    its real files (extension modules, what --unpacked kept), and so to pkg_resources, which
    looks for distributions only on the paths of FileFinders."""

    def __init__(self, path, names):
        super().__init__(path, (_external.ExtensionFileLoader, _external.EXTENSION_SUFFIXES),
                         (_external.SourceFileLoader, _external.SOURCE_SUFFIXES),
                         (_external.SourcelessFileLoader, _external.BYTECODE_SUFFIXES))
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
            import importlib.machinery
            spec = importlib.machinery.ModuleSpec(fullname, None, is_package=True)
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
    for name, is_package in pkgutil.iter_importer_modules.dispatch(_external.FileFinder)(finder, ''):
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


def _after_linecache(module):
    # Given no module's globals, linecache reads files by name only: a path of the archive gets
    # the lazy entry a loader would give, read when a line is asked for.
    update = module.updatecache

    def updatecache(filename, module_globals=None):
        try:
            key = _key(filename)
        except (TypeError, ValueError):
            key = None
        member = _archive.members.get(key.lower()) if key is not None else None
        if member is not None and len(module.cache.get(filename, ())) != 1:
            module.cache[filename] = (lambda: _source(member),)
        return update(filename, module_globals)
    module.updatecache = updatecache


def _after_resources_common(module):
    # 3.9's files() asks no loader for a reader: it takes the folder of the package's __file__
    # (or a zipimporter's archive), so its private helper is told of ours; 3.10 asks the loader.
    folder_of = module.from_package

    def from_package(package):
        if isinstance(package.__spec__.loader, ArchiveLoader):
            return package.__spec__.loader.get_resource_reader(package.__name__).files()
        return folder_of(package)
    module.from_package = from_package


def _source(member):
    import importlib.util
    return importlib.util.decode_source(_archive.read(member))


def _after_threading(module):
    import _thread
    if getattr(module, 'excepthook', None) is getattr(_thread, '_excepthook', False):
        module.excepthook = _thread_excepthook


# Modules that are told of the archive as they are first imported: importing them at every start
# would cost more than the rest of the bootstrap.
_when_imported = {'pkgutil': _after_pkgutil, 'linecache': _after_linecache}
if sys.version_info < (3, 13):
    _when_imported['threading'] = _after_threading
if sys.version_info[:2] == (3, 9):
    _when_imported['importlib._common'] = _after_resources_common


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
            spec = None
            for finder in sys.meta_path:
                spec = finder.find_spec(name, path, target) if hasattr(finder, 'find_spec') else None
                if spec is not None:
                    break
        finally:
            if _when_imported:
                sys.meta_path.insert(0, cls)
        if spec is not None:
            spec.loader = _Registering(spec.loader, after)
        return spec


def install():
    sys.path_hooks.insert(0, _path_hook)
    # importlib.machinery's NamespaceLoader from 3.11 on, a private class of that name in 3.10.
    namespace = getattr(_external, 'NamespaceLoader', None) or getattr(_external, '_NamespaceLoader', None)
    if hasattr(namespace, 'get_resource_reader'):
        namespace.get_resource_reader = _namespace_reader(namespace.get_resource_reader)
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


if _archive is not None:
    install()
