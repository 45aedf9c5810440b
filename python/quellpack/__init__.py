"""Lossless compression with an order-4 context model.

compress() and decompress() code whole byte strings; Compressor and
Decompressor code pieces, and open() gives a file object, as the bz2 and lzma
modules do. Failures raise quellpack.Error (a ValueError) whose kind names
them: 'damaged', 'too_large', 'out_of_memory', 'verify_failed', ...
"""
from ._quellpack import Compressor, Decompressor, Error, __version__, compress, decompress
from ._file import QuellpackFile, open

__all__ = ["Compressor", "Decompressor", "Error", "QuellpackFile", "compress", "decompress", "open"]
