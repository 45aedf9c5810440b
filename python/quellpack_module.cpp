// The Python module quellpack: compress and decompress over the library,
// failures as quellpack.Error with a kind. Written against CPython's limited
// API of 3.8, so that one build (an abi3 wheel) serves every CPython from 3.8
// on and needs nothing to build but a C++ compiler and setuptools.
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x03080000
#include <Python.h>

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "quellpack/quellpack.hpp"

namespace {

PyObject* errorType = nullptr;

// The name a failure has in Python, as Error.kind.
const char* kindName(quellpack::ErrorKind kind) {
    switch (kind) {
        case quellpack::ErrorKind::Damaged: return "damaged";
        case quellpack::ErrorKind::TooLarge: return "too_large";
        case quellpack::ErrorKind::OutOfMemory: return "out_of_memory";
        case quellpack::ErrorKind::VerifyFailed: return "verify_failed";
        case quellpack::ErrorKind::ReadFailed: return "read_failed";
        case quellpack::ErrorKind::WriteFailed: return "write_failed";
        case quellpack::ErrorKind::InputChanged: return "input_changed";
    }
    return "unknown";
}

// The bytes of a bytes-like object: bytes where they are (they cannot
// change while the GIL is released); any other (bytearray, memoryview,
// array) through one contiguous copy, as the limited API has no pinned view
// of a buffer. False with an exception set.
struct Bytes {
    PyObject* owner = nullptr;  // a reference held while the bytes are used
    const uint8_t* data = nullptr;
    size_t size = 0;

    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { Py_XDECREF(owner); }

    bool take(PyObject* object) {
        if (PyBytes_Check(object)) {
            Py_INCREF(object);
        } else {
            PyObject* view = PyMemoryView_FromObject(object);  // TypeError for what has no buffer
            if (view == nullptr) return false;
            PyObject* contiguous = PyObject_GetAttrString(view, "c_contiguous");
            const int isContiguous = contiguous ? PyObject_IsTrue(contiguous) : -1;
            Py_XDECREF(contiguous);
            if (isContiguous != 1) {
                Py_DECREF(view);
                if (isContiguous == 0) PyErr_SetString(PyExc_BufferError, "a bytes-like object must be contiguous");
                return false;
            }
            object = PyObject_CallMethod(view, "tobytes", nullptr);
            Py_DECREF(view);
            if (object == nullptr) return false;
        }
        owner = object;
        char* p = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(object, &p, &n) != 0) return false;
        data = reinterpret_cast<const uint8_t*>(p);
        size = static_cast<size_t>(n);
        return true;
    }
};

// Reads memory_limit (None or a non-negative int) into `limit`.
bool readMemoryLimit(PyObject* value, uint64_t& limit) {
    limit = 0;
    if (value == nullptr || value == Py_None) return true;
    const unsigned long long n = PyLong_AsUnsignedLongLong(value);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    limit = n;
    return true;
}

// Runs `code` on `input` with the GIL released and returns its result as
// bytes; a library failure becomes quellpack.Error with its message and kind.
template <class F>
PyObject* codeWithoutGil(const Bytes& input, F&& code) {
    std::vector<uint8_t> out;
    quellpack::ErrorKind failed = quellpack::ErrorKind::Damaged;
    bool ok = true;
    Py_BEGIN_ALLOW_THREADS
    try {
        out = code(std::span<const uint8_t>(input.data, input.size));
    } catch (const quellpack::Error& e) {
        failed = e.kind();
        ok = false;
    } catch (...) {
        failed = quellpack::ErrorKind::OutOfMemory;
        ok = false;
    }
    Py_END_ALLOW_THREADS
    if (!ok) {
        PyObject* error = PyObject_CallFunction(errorType, "s", quellpack::errorMessage(failed));
        if (error == nullptr) return nullptr;
        PyObject* kind = PyUnicode_FromString(kindName(failed));
        if (kind != nullptr) PyObject_SetAttrString(error, "kind", kind);
        Py_XDECREF(kind);
        PyErr_SetObject(errorType, error);
        Py_DECREF(error);
        return nullptr;
    }
    if (out.size() > static_cast<size_t>(std::numeric_limits<Py_ssize_t>::max())) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()), static_cast<Py_ssize_t>(out.size()));
}

PyObject* compress(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "verify", "check", "memory_limit", nullptr};
    PyObject *data = nullptr, *limit = nullptr;
    int verify = 0, check = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$ppO:compress", const_cast<char**>(keywords), &data, &verify,
                                     &check, &limit))
        return nullptr;
    quellpack::Options options;
    options.verify = verify != 0;
    options.check = check != 0;
    Bytes input;
    if (!readMemoryLimit(limit, options.memoryLimit) || !input.take(data)) return nullptr;
    return codeWithoutGil(input, [&options](std::span<const uint8_t> bytes) { return quellpack::compress(bytes, options); });
}

PyObject* decompress(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "memory_limit", nullptr};
    PyObject *data = nullptr, *limit = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:decompress", const_cast<char**>(keywords), &data, &limit))
        return nullptr;
    quellpack::Options options;
    Bytes input;
    if (!readMemoryLimit(limit, options.memoryLimit) || !input.take(data)) return nullptr;
    return codeWithoutGil(input,
                          [&options](std::span<const uint8_t> file) { return quellpack::decompress(file, options); });
}

PyMethodDef methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)), METH_VARARGS | METH_KEYWORDS,
     "compress(data, *, verify=False, check=False, memory_limit=None)\n--\n\n"
     "Compresses a bytes-like object into a complete compressed file (bytes).\n"
     "verify=True decodes the result and compares it with the input first;\n"
     "check=True ends the file with the integrity trailer that decompress checks;\n"
     "memory_limit caps the model's memory in bytes (Error 'out_of_memory' past it)."},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, *, memory_limit=None)\n--\n\n"
     "Restores the bytes a compressed file (any bytes-like object) holds. A file\n"
     "that ends with an integrity trailer must match it (else Error, kind\n"
     "'damaged'); other bytes after the coded data are ignored."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "quellpack",
    "Lossless compression with an order-4 context model.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_quellpack() {
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) return nullptr;
    errorType = PyErr_NewExceptionWithDoc(
        "quellpack.Error",
        "A failure of compress or decompress. str(e) is the message the quellpack program prints; e.kind names it: "
        "'damaged', 'too_large', 'out_of_memory' or 'verify_failed'.",
        PyExc_ValueError, nullptr);
    if (errorType == nullptr || PyModule_AddObject(module, "Error", errorType) != 0 ||
        PyModule_AddStringConstant(module, "__version__", quellpack::kVersion) != 0) {
        Py_XDECREF(errorType);
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(errorType);  // PyModule_AddObject took one reference; the module-level pointer keeps another
    return module;
}
