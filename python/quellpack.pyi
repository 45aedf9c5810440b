"""Lossless compression with an order-4 context model."""

from typing import Optional, Union

__version__: str

_BytesLike = Union[bytes, bytearray, memoryview]

class Error(ValueError):
    """A failure of compress or decompress; str(e) is the program's message."""

    kind: str

def compress(
    data: _BytesLike, *, verify: bool = ..., check: bool = ..., memory_limit: Optional[int] = ...
) -> bytes: ...
def decompress(data: _BytesLike, *, memory_limit: Optional[int] = ...) -> bytes: ...
