// The extension behind the Python package quellpack: compress and
// decompress over the library, the incremental Compressor and Decompressor,
// failures as quellpack.Error with a kind. Written against CPython's limited
// API of 3.8, so that one build (an abi3 wheel) serves every CPython from 3.8
// on and needs nothing to build but a C++ compiler and setuptools.
#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x03080000
#include <Python.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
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

// Takes a thread count (0 and up) into `threads`; false with ValueError set.
bool readThreads(int given, int& threads) {
    if (given < 0) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 or more");
        return false;
    }
    threads = given;
    return true;
}

// Reads memory_limit (None or a non-negative int) into `limit`.
bool readMemoryLimit(PyObject* value, uint64_t& limit) {
    limit = 0;
    if (value == nullptr || value == Py_None) return true;
    const unsigned long long n = PyLong_AsUnsignedLongLong(value);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    limit = n;
    return true;
}

// Sets quellpack.Error with the library's message and kind; returns null.
PyObject* raiseError(quellpack::ErrorKind kind) {
    PyObject* error = PyObject_CallFunction(errorType, "s", quellpack::errorMessage(kind));
    if (error == nullptr) return nullptr;
    PyObject* name = PyUnicode_FromString(kindName(kind));
    if (name != nullptr) PyObject_SetAttrString(error, "kind", name);
    Py_XDECREF(name);
    PyErr_SetObject(errorType, error);
    Py_DECREF(error);
    return nullptr;
}

// A new bytes object holding `out`.
PyObject* bytesOf(const std::vector<uint8_t>& out) {
    if (out.size() > static_cast<size_t>(std::numeric_limits<Py_ssize_t>::max())) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()), static_cast<Py_ssize_t>(out.size()));
}

// Runs f; false with `failed` set to the failure's kind when it throws
// (anything but the library's Error is a failed allocation).
template <class F>
bool caught(F&& f, quellpack::ErrorKind& failed) noexcept {
    try {
        f();
        return true;
    } catch (const quellpack::Error& e) {
        failed = e.kind();
    } catch (...) {
        failed = quellpack::ErrorKind::OutOfMemory;
    }
    return false;
}

// Runs `code` on `input` with the GIL released and returns its result as
// bytes; a library failure becomes quellpack.Error with its message and kind.
template <class F>
PyObject* codeWithoutGil(const Bytes& input, F&& code) {
    std::vector<uint8_t> out;
    quellpack::ErrorKind failed = quellpack::ErrorKind::Damaged;
    bool ok;
    Py_BEGIN_ALLOW_THREADS
    ok = caught([&] { out = code(std::span<const uint8_t>(input.data, input.size)); }, failed);
    Py_END_ALLOW_THREADS
    return ok ? bytesOf(out) : raiseError(failed);
}

PyObject* compress(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "verify", "check", "memory_limit", "threads", nullptr};
    PyObject *data = nullptr, *limit = nullptr;
    int verify = 0, check = 0, threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$ppOi:compress", const_cast<char**>(keywords), &data, &verify,
                                     &check, &limit, &threads))
        return nullptr;
    quellpack::Options options;
    options.verify = verify != 0;
    options.check = check != 0;
    Bytes input;
    if (!readThreads(threads, options.threads) || !readMemoryLimit(limit, options.memoryLimit) || !input.take(data))
        return nullptr;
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

// What every incremental object holds beside its coder: the lock that
// serialises its calls, and the failure that ended it.
struct Guard {
    std::mutex lock;
    bool failed = false;
    quellpack::ErrorKind failure = quellpack::ErrorKind::Damaged;
};

// Runs `step` with the GIL released and the guard's lock held; a library
// failure becomes quellpack.Error, and every later call raises it again
// (the coder is not used after a failure). The lock is let go before the
// GIL is taken back, so a thread holding the GIL never waits for it. State
// that attribute getters read is set by the caller afterwards, under the
// GIL. False after raising.
template <class F>
bool stepWithoutGil(Guard& guard, F&& step) {
    quellpack::ErrorKind failed = quellpack::ErrorKind::Damaged;
    bool ok;
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard<std::mutex> hold(guard.lock);
        ok = !guard.failed && caught(step, failed);
        if (guard.failed) failed = guard.failure;
        guard.failed = !ok;
        guard.failure = failed;
    }
    Py_END_ALLOW_THREADS
    if (!ok) raiseError(failed);
    return ok;
}

// An incremental object: its state is made by __init__.
template <class State>
struct Object {
    PyObject_HEAD
    State* state;
};

// False, with ValueError set, for an object whose __init__ never ran.
bool initialised(const void* state) {
    if (state == nullptr) PyErr_SetString(PyExc_ValueError, "the object was not initialised");
    return state != nullptr;
}

// Gives an object a fresh state (on __init__, again when called again);
// -1 with MemoryError set when there is no memory.
template <class State, class Object>
int makeState(Object* self, const quellpack::Options& options) {
    delete self->state;
    self->state = new (std::nothrow) State(options);
    if (self->state != nullptr) return 0;
    PyErr_NoMemory();
    return -1;
}

// Frees an object with its state.
template <class Object>
void deallocate(Object* self) {
    delete self->state;
    PyTypeObject* type = Py_TYPE(reinterpret_cast<PyObject*>(self));
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(type);
}

// --- Decompressor ---------------------------------------------------------

struct DecompressorState {
    Guard guard;
    quellpack::Decompressor decoder;
    std::vector<uint8_t> pending;  // input given and not yet taken
    // What the attributes show, set under the GIL after each call.
    bool eof = false;
    bool needsInput = true;
    std::vector<uint8_t> unused;
    bool ended = false;  // finish() was called
    explicit DecompressorState(const quellpack::Options& options) : decoder(options) {}
};

using DecompressorObject = Object<DecompressorState>;

// Feeds `data` (with what is pending) and restores up to max_length bytes
// (all when negative); inputEnds as Decompressor::run takes it.
PyObject* restoreSome(DecompressorObject* self, PyObject* data, Py_ssize_t maxLength, bool inputEnds) {
    DecompressorState& st = *self->state;
    Bytes input;
    if (data != nullptr && !input.take(data)) return nullptr;
    std::vector<uint8_t> out, unused;
    bool eof = false, needsInput = false;
    const bool ok = stepWithoutGil(st.guard, [&] {
        st.pending.insert(st.pending.end(), input.data, input.data + input.size);
        const size_t limit = maxLength < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(maxLength);
        size_t taken = 0;
        for (;;) {
            const size_t room = std::min<size_t>(limit - out.size(), size_t{1} << 16);
            const size_t at = out.size();
            out.resize(at + room);
            const quellpack::Decompressor::Step step = st.decoder.run(
                st.pending.data() + taken, st.pending.size() - taken, out.data() + at, room, inputEnds);
            out.resize(at + step.outputSize);
            taken += step.inputUsed;
            if (step.finished || out.size() == limit || (step.inputUsed == 0 && step.outputSize == 0)) break;
        }
        st.pending.erase(st.pending.begin(), st.pending.begin() + static_cast<std::ptrdiff_t>(taken));
        eof = st.decoder.restoredAll();
        needsInput = !eof && out.size() < limit && st.pending.empty();
        if (eof) {
            unused = st.decoder.unusedInput();
            unused.insert(unused.end(), st.pending.begin(), st.pending.end());
        }
    });
    if (!ok) return nullptr;
    st.eof = eof;
    st.needsInput = needsInput;
    st.unused.swap(unused);
    return bytesOf(out);
}

// Reads the (data, max_length) that decompress() and finish() take.
bool readDataAndLength(PyObject* args, PyObject* kwargs, const char* format, PyObject*& data, Py_ssize_t& maxLength) {
    static const char* keywords[] = {"data", "max_length", nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &data, &maxLength) != 0;
}

PyObject* decompressorDecompress(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* data = nullptr;
    Py_ssize_t maxLength = -1;
    if (!initialised(self->state) || !readDataAndLength(args, kwargs, "O|n:decompress", data, maxLength))
        return nullptr;
    if (self->state->eof || self->state->ended) {
        PyErr_SetString(PyExc_EOFError, "End of stream already reached");
        return nullptr;
    }
    return restoreSome(self, data, maxLength, false);
}

PyObject* decompressorFinish(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* data = nullptr;
    Py_ssize_t maxLength = -1;
    if (!initialised(self->state) || !readDataAndLength(args, kwargs, "|On:finish", data, maxLength)) return nullptr;
    self->state->ended = true;
    return restoreSome(self, data, maxLength, true);
}

PyObject* decompressorEof(DecompressorObject* self, void*) {
    if (!initialised(self->state)) return nullptr;
    return PyBool_FromLong(self->state->eof);
}

PyObject* decompressorNeedsInput(DecompressorObject* self, void*) {
    if (!initialised(self->state)) return nullptr;
    return PyBool_FromLong(self->state->needsInput);
}

PyObject* decompressorUnusedData(DecompressorObject* self, void*) {
    if (!initialised(self->state)) return nullptr;
    return bytesOf(self->state->unused);
}

int decompressorInit(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"memory_limit", nullptr};
    PyObject* limit = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$O:Decompressor", const_cast<char**>(keywords), &limit)) return -1;
    quellpack::Options options;
    if (!readMemoryLimit(limit, options.memoryLimit)) return -1;
    return makeState<DecompressorState>(self, options);
}

PyMethodDef decompressorMethods[] = {
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressorDecompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1)\n--\n\n"
     "Restores what `data` (with the input held from earlier calls) allows, at most\n"
     "max_length bytes when that is not negative; input it cannot take yet is held."},
    {"finish", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decompressorFinish)),
     METH_VARARGS | METH_KEYWORDS,
     "finish(data=b'', max_length=-1)\n--\n\n"
     "Says that `data` ends the file: restores the rest (at most max_length bytes a\n"
     "call; call again until eof) and checks a trailer the file ends with."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef decompressorGetters[] = {
    {"eof", reinterpret_cast<getter>(decompressorEof), nullptr, "True once every restored byte is out.", nullptr},
    {"needs_input", reinterpret_cast<getter>(decompressorNeedsInput), nullptr,
     "False when decompress() can restore more before it needs new input.", nullptr},
    {"unused_data", reinterpret_cast<getter>(decompressorUnusedData), nullptr,
     "The bytes after the coded data (a trailer among them), once eof.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot decompressorSlots[] = {
    {Py_tp_doc, const_cast<char*>("Decompressor(*, memory_limit=None)\n--\n\n"
                                  "Restores a compressed file given in pieces, as bz2.BZ2Decompressor does.\n"
                                  "A trailer is checked by finish(), which says the input has ended.")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(decompressorInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<DecompressorObject>)},
    {Py_tp_methods, decompressorMethods},
    {Py_tp_getset, decompressorGetters},
    {0, nullptr},
};

PyType_Spec decompressorShape = {"quellpack.Decompressor", sizeof(DecompressorObject), 0, Py_TPFLAGS_DEFAULT,
                                decompressorSlots};

// --- Compressor -----------------------------------------------------------

struct CompressorState {
    Guard guard;
    quellpack::Compressor encoder;
    bool flushed = false;
    explicit CompressorState(const quellpack::Options& options) : encoder(options) {}
};

using CompressorObject = Object<CompressorState>;

PyObject* compressorCompress(CompressorObject* self, PyObject* data) {
    if (!initialised(self->state)) return nullptr;
    CompressorState& st = *self->state;
    if (st.flushed) {
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
        return nullptr;
    }
    Bytes input;
    if (!input.take(data)) return nullptr;
    if (!stepWithoutGil(st.guard, [&] { st.encoder.write(input.data, input.size); })) return nullptr;
    return PyBytes_FromStringAndSize("", 0);
}

PyObject* compressorFlush(CompressorObject* self, PyObject*) {
    if (!initialised(self->state)) return nullptr;
    CompressorState& st = *self->state;
    if (st.flushed) {
        PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
        return nullptr;
    }
    st.flushed = true;
    std::vector<uint8_t> out;
    const bool ok = stepWithoutGil(st.guard, [&] {
        for (;;) {
            const size_t at = out.size();
            out.resize(at + (size_t{1} << 16));
            const size_t n = st.encoder.finish(out.data() + at, size_t{1} << 16);
            out.resize(at + n);
            if (n == 0) break;
        }
    });
    return ok ? bytesOf(out) : nullptr;
}

int compressorInit(CompressorObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"check", "verify", "memory_limit", "threads", nullptr};
    int check = 1, verify = 0, threads = 0;
    PyObject* limit = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$ppOi:Compressor", const_cast<char**>(keywords), &check, &verify,
                                     &limit, &threads))
        return -1;
    quellpack::Options options;
    options.check = check != 0;
    options.verify = verify != 0;
    if (!readThreads(threads, options.threads) || !readMemoryLimit(limit, options.memoryLimit)) return -1;
    return makeState<CompressorState>(self, options);
}

PyMethodDef compressorMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compressorCompress)), METH_O,
     "compress(data)\n--\n\n"
     "Takes the next piece of input and returns b'': the file's header needs the\n"
     "whole input, so the compressed file comes from flush()."},
    {"flush", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compressorFlush)), METH_NOARGS,
     "flush()\n--\n\nCompresses the input given and returns the whole compressed file."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot compressorSlots[] = {
    {Py_tp_doc, const_cast<char*>("Compressor(*, check=True, verify=False, memory_limit=None, threads=0)\n--\n\n"
                                  "Compresses an input given in pieces, as bz2.BZ2Compressor does. The pieces\n"
                                  "are kept (in memory, past 64 MiB in a temporary file) until flush().")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(compressorInit)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<CompressorObject>)},
    {Py_tp_methods, compressorMethods},
    {0, nullptr},
};

PyType_Spec compressorShape = {"quellpack.Compressor", sizeof(CompressorObject), 0, Py_TPFLAGS_DEFAULT,
                              compressorSlots};

PyMethodDef methods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(compress)), METH_VARARGS | METH_KEYWORDS,
     "compress(data, *, verify=False, check=False, memory_limit=None, threads=0)\n--\n\n"
     "Compresses a bytes-like object into a complete compressed file (bytes).\n"
     "verify=True decodes the result and compares it with the input first;\n"
     "check=True ends the file with the integrity trailer that decompress checks;\n"
     "memory_limit caps the model's memory in bytes (Error 'out_of_memory' past it);\n"
     "threads: 1 or 2 (more count as 2), 0 for two when two cores are free and the\n"
     "input is large enough. The result is the same for every count."},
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
    "quellpack._quellpack",
    "Lossless compression with an order-4 context model.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds a type made from `shape` to the module; false after raising.
bool addType(PyObject* module, PyType_Spec& shape, const char* name) {
    PyObject* type = PyType_FromSpec(&shape);
    if (type == nullptr) return false;
    if (PyModule_AddObject(module, name, type) != 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace

PyMODINIT_FUNC PyInit__quellpack() {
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
    if (!addType(module, decompressorShape, "Decompressor") || !addType(module, compressorShape, "Compressor")) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
