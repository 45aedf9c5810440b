"""Lossless compression with an order-4 context model."""

import io
import os
from typing import IO, Optional, Union

__version__: str

_BytesLike = Union[bytes, bytearray, memoryview]

class Error(ValueError):
    """A failure of the library; str(e) is the program's message."""

    kind: str

def compress(
    data: _BytesLike,
    *,
    verify: bool = ...,
    check: bool = ...,
    memory_limit: Optional[int] = ...,
    threads: int = ...,
) -> bytes: ...
def decompress(data: _BytesLike, *, memory_limit: Optional[int] = ...) -> bytes: ...

class Compressor:
    def __init__(
        self, *, check: bool = ..., verify: bool = ..., memory_limit: Optional[int] = ..., threads: int = ...
    ) -> None: ...
    def compress(self, data: _BytesLike) -> bytes: ...
    def flush(self) -> bytes: ...

class Decompressor:
    def __init__(self, *, memory_limit: Optional[int] = ...) -> None: ...
    def decompress(self, data: _BytesLike, max_length: int = ...) -> bytes: ...
    def finish(self, data: _BytesLike = ..., max_length: int = ...) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...

class QuellpackFile(io.BufferedIOBase):
    def __init__(
        self,
        filename: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]],
        mode: str = ...,
        *,
        check: bool = ...,
        memory_limit: Optional[int] = ...,
        threads: int = ...,
    ) -> None: ...
    def peek(self, n: int = ...) -> bytes: ...

def open(
    file: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]],
    mode: str = ...,
    *,
    check: bool = ...,
    memory_limit: Optional[int] = ...,
    threads: int = ...,
) -> QuellpackFile: ...
