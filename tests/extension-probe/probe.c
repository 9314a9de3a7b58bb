/* The smallest extension module: _kovra_probe.answer() returns 42. It declares the few CPython
   structures it needs itself (as CPython 3.8 lays them out), so it needs no Python headers. */
#include <stddef.h>

typedef struct PyObject {
  ptrdiff_t ob_refcnt;
  void* ob_type;
} PyObject;

typedef PyObject* (*PyCFunction)(PyObject*, PyObject*);

typedef struct {
  const char* ml_name;
  PyCFunction ml_meth;
  int ml_flags;
  const char* ml_doc;
} PyMethodDef;

typedef struct {
  PyObject ob_base;
  PyObject* (*m_init)(void);
  ptrdiff_t m_index;
  PyObject* m_copy;
} PyModuleDef_Base;

typedef struct {
  PyModuleDef_Base m_base;
  const char* m_name;
  const char* m_doc;
  ptrdiff_t m_size;
  PyMethodDef* m_methods;
  void* m_slots;
  void* m_traverse;
  void* m_clear;
  void* m_free;
} PyModuleDef;

__declspec(dllimport) PyObject* PyModule_Create2(PyModuleDef* definition, int api_version);
__declspec(dllimport) PyObject* PyLong_FromLong(long value);

enum { METH_NOARGS = 4, PYTHON_API_VERSION = 1013 };

static PyObject* answer(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  return PyLong_FromLong(42);
}

static PyMethodDef methods[] = {{"answer", answer, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};

static PyModuleDef module = {{{1, NULL}, NULL, 0, NULL}, "_kovra_probe", NULL, -1, methods, NULL, NULL, NULL, NULL};

__declspec(dllexport) PyObject* PyInit__kovra_probe(void) { return PyModule_Create2(&module, PYTHON_API_VERSION); }
