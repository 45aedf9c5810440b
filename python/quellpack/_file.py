"""quellpack.open(): compressed files as file objects, as bz2.open() gives."""
import builtins
import io
import os

from ._quellpack import Compressor, Decompressor

_CHUNK = 1 << 16


class _Restoring(io.RawIOBase):
    """Restores the compressed file `fp` as it is read. Seeking backwards
    restores again from the start, as bz2 does."""

    def __init__(self, fp, memory_limit):
        self._fp = fp
        self._memory_limit = memory_limit
        self._start()

    def _start(self):
        self._decoder = Decompressor(memory_limit=self._memory_limit)
        self._done = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as target:
            data = self.read(len(target))
            target[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        data = b""
        while size and not data and not self._done:
            decoder = self._decoder
            if decoder.eof:
                # The rest of the file follows the coded data: the decoder
                # checks a trailer it ends with.
                decoder.finish(self._fp.read())
                self._done = True
            elif decoder.needs_input:
                raw = self._fp.read(_CHUNK)
                data = decoder.decompress(raw, size) if raw else decoder.finish(b"", size)
            else:
                data = decoder.decompress(b"", size)
        self._pos += len(data)
        return data

    def readall(self):
        chunks = []
        while True:
            data = self.read(_CHUNK * 4)
            if not data:
                return b"".join(chunks)
            chunks.append(data)

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            while self.read(_CHUNK):
                pass
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence})")
        if offset < self._pos:
            self._fp.seek(0)
            self._start()
        while self._pos < offset and self.read(min(_CHUNK, offset - self._pos)):
            pass
        return self._pos

    def tell(self):
        return self._pos


class QuellpackFile(io.BufferedIOBase):
    """A compressed file as a binary file object: read ("rb"), or write ("wb";
    "xb" only if the file does not exist). Written files get the integrity
    trailer unless check=False; memory_limit caps the model's memory; threads
    is compress's (writing only)."""

    def __init__(self, filename, mode="rb", *, check=True, memory_limit=None, threads=0):
        mode = mode.replace("b", "")
        if mode not in ("r", "w", "x"):
            raise ValueError(f"invalid mode: {mode!r}")
        self._own = isinstance(filename, (str, bytes, os.PathLike))
        self._fp = builtins.open(filename, mode + "b") if self._own else filename
        self._mode = mode
        self._closed = False
        if mode == "r":
            self._buffer = io.BufferedReader(_Restoring(self._fp, memory_limit))
        else:
            self._compressor = Compressor(check=check, memory_limit=memory_limit, threads=threads)
            self._written = 0

    @property
    def closed(self):
        return self._closed

    def _check(self, reading):
        if self._closed:
            raise ValueError("I/O operation on closed file")
        if reading != (self._mode == "r"):
            raise io.UnsupportedOperation("not readable" if reading else "not writable")

    def readable(self):
        return not self._closed and self._mode == "r"

    def writable(self):
        return not self._closed and self._mode != "r"

    def seekable(self):
        return self.readable() and self._fp.seekable()

    def read(self, size=-1):
        self._check(True)
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check(True)
        return self._buffer.read1(size if size >= 0 else _CHUNK)

    def readinto(self, b):
        self._check(True)
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check(True)
        return self._buffer.readline(size)

    def peek(self, n=0):
        self._check(True)
        return self._buffer.peek(n)

    def seek(self, offset, whence=io.SEEK_SET):
        self._check(True)
        return self._buffer.seek(offset, whence)

    def tell(self):
        if self._closed:
            raise ValueError("I/O operation on closed file")
        return self._buffer.tell() if self._mode == "r" else self._written

    def write(self, data):
        self._check(False)
        with memoryview(data) as view:
            self._compressor.compress(view)
            self._written += view.nbytes
            return view.nbytes

    def fileno(self):
        return self._fp.fileno()

    def close(self):
        if self._closed:
            return
        try:
            if self._mode == "r":
                self._buffer.close()
            else:
                self._fp.write(self._compressor.flush())
        finally:
            self._closed = True
            if self._own:
                self._fp.close()


def open(file, mode="rb", *, check=True, memory_limit=None, threads=0):
    """Opens a compressed file by name (or a binary file object) in mode "rb",
    "wb" or "xb" and returns a QuellpackFile."""
    return QuellpackFile(file, mode, check=check, memory_limit=memory_limit, threads=threads)
