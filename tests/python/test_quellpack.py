"""The Python module: round trips of the corpus, the format's fixed files,
every bytes-like input, failures as quellpack.Error with a kind, and coding
without the GIL."""
import array
import io
import os
import threading
import time
from pathlib import Path

import pytest

import quellpack

CORPUS = Path(os.environ.get("QUELLPACK_CORPUS", Path(__file__).resolve().parents[3] / "shared" / "corpus"))


def sample_text(n):
    words = [b"the", b"Quick", b"brown", b"Fox", b"jumps", b"Over", b"a", b"lazy", b"Dog"]
    out = bytearray()
    x = 12345
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) % len(words)] + (b"\n" if (x >> 8) % 11 == 0 else b" ")
    return bytes(out[:n])


def corpus_files():
    files = sorted(p for p in CORPUS.iterdir() if p.is_file())
    assert files, f"no corpus files in {CORPUS}"
    return files


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_round_trips(path):
    data = path.read_bytes()
    packed = quellpack.compress(data)
    assert isinstance(packed, bytes)
    assert quellpack.decompress(packed) == data


@pytest.mark.parametrize(
    "data, file",
    [
        (b"", "00000000 00000000"),
        (b"a", "01000000 1060ff9f00"),
        (b"abracadabra", "0b000000 1061689959 56bfbe8bb98000"),
        (bytes([0, 1, 2, 3, 0, 1, 2, 3]), "08000000 00000b96b0bf472c00"),
    ],
)
def test_the_files_of_the_format(data, file):
    expected = bytes.fromhex(file.replace(" ", ""))
    assert quellpack.compress(data) == expected
    assert quellpack.decompress(expected) == data


def test_every_bytes_like_object_is_accepted():
    data = sample_text(3000)
    packed = quellpack.compress(data)
    for form in (bytearray(data), memoryview(data), array.array("B", data), memoryview(b"xx" + data)[2:]):
        assert quellpack.compress(form) == packed
    for form in (bytearray(packed), memoryview(packed), array.array("B", packed)):
        assert quellpack.decompress(form) == data
    assert quellpack.decompress(packed + b"trailing bytes") == data
    assert quellpack.compress(data, verify=True) == packed


def test_what_is_not_bytes_is_refused():
    with pytest.raises(TypeError):
        quellpack.compress("text")
    with pytest.raises(TypeError):
        quellpack.decompress(None)
    with pytest.raises(BufferError):
        quellpack.compress(memoryview(b"abcdef")[::2])
    with pytest.raises(TypeError):
        quellpack.compress(b"abc", True)  # verify is keyword-only


def test_damaged_files_raise_error_with_kind():
    packed = quellpack.compress(sample_text(2000))
    assert issubclass(quellpack.Error, ValueError)
    for damaged in (b"", packed[:7], packed[: len(packed) // 2], b"\xff\xff\xff\x7f" + packed[4:]):
        with pytest.raises(quellpack.Error) as caught:
            quellpack.decompress(damaged)
        assert caught.value.kind == "damaged"
        assert str(caught.value) == "in file is damaged"
    with pytest.raises(ValueError):
        quellpack.decompress(packed[:-1])


def test_coding_releases_the_gil():
    data = sample_text(3_000_000)
    window = {}

    def work():
        window["start"] = time.monotonic()
        quellpack.compress(data)
        window["end"] = time.monotonic()

    worker = threading.Thread(target=work)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
    worker.join()
    # Ticks in the middle of the call can only happen when the call let go
    # of the GIL; the margins leave out the switches around the call.
    start, end = window["start"], window["end"]
    margin = (end - start) * 0.3
    assert end - start > 0.05
    assert sum(1 for t in ticks if start + margin < t < end - margin) > 100


def test_version_is_the_project_version():
    cmake = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    assert f"project(quellpack VERSION {quellpack.__version__} " in cmake


def test_check_adds_a_trailer_that_decompress_checks():
    data = sample_text(3000)
    plain = quellpack.compress(data)
    checked = quellpack.compress(data, check=True)
    assert checked[: len(plain)] == plain and len(checked) == len(plain) + 25
    assert quellpack.decompress(checked) == data
    wrong = bytearray(checked)
    wrong[-17] ^= 1  # the hash
    with pytest.raises(quellpack.Error) as caught:
        quellpack.decompress(bytes(wrong))
    assert caught.value.kind == "damaged"


def test_memory_limit_is_kept():
    data = os.urandom(1 << 20)
    with pytest.raises(quellpack.Error) as caught:
        quellpack.compress(data, memory_limit=4 << 20)
    assert caught.value.kind == "out_of_memory"
    packed = quellpack.compress(data, memory_limit=0)
    assert quellpack.decompress(packed, memory_limit=None) == data


def test_thread_counts_give_the_same_file():
    data = sample_text(400_000)
    packed = quellpack.compress(data)
    for threads in (1, 2, 8):
        assert quellpack.compress(data, threads=threads) == packed
    compressor = quellpack.Compressor(check=False, threads=2)
    assert compressor.compress(data) == b"" and compressor.flush() == packed
    with pytest.raises(ValueError):
        quellpack.compress(data, threads=-1)


@pytest.mark.parametrize("module", ["quellpack", "bz2"])
def test_incremental_objects_behave_as_bz2s(module):
    """The same calls on bz2's objects and ours give the same answers."""
    mod = {"quellpack": quellpack, "bz2": __import__("bz2")}[module]
    data = sample_text(100_000)
    compressor = mod.BZ2Compressor() if module == "bz2" else mod.Compressor()
    packed = b"".join(compressor.compress(data[i : i + 9999]) for i in range(0, len(data), 9999))
    packed += compressor.flush()
    decompressor = mod.BZ2Decompressor() if module == "bz2" else mod.Decompressor()
    out, fed = [], 0
    while not decompressor.eof:
        chunk = packed[fed : fed + 333] if decompressor.needs_input else b""
        fed += len(chunk)
        out.append(decompressor.decompress(chunk, max_length=4096))
        assert len(out[-1]) <= 4096
        if decompressor.needs_input and fed >= len(packed) and module == "quellpack":
            out.append(decompressor.finish(b"", 4096))  # our format has no end marker
    assert b"".join(out) == data
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")
    assert data == mod.decompress(packed)


def test_open_reads_and_writes_as_bz2_open(tmp_path):
    data = sample_text(300_000)
    path = tmp_path / "t.qp"
    with quellpack.open(path, "wb") as f:
        assert f.write(data[:1000]) == 1000
        f.write(memoryview(data)[1000:])
    assert quellpack.decompress(path.read_bytes()) == data
    with pytest.raises(FileExistsError):
        quellpack.open(path, "xb")
    with quellpack.open(path) as f:
        lines = list(f)
        assert b"".join(lines) == data and lines[0] == data[: data.index(b"\n") + 1]
        f.seek(123_456)
        assert f.read(10) == data[123_456:123_466]
        f.seek(10)
        buf = bytearray(20)
        assert f.readinto(buf) == 20 and bytes(buf) == data[10:30]
    damaged = bytearray(path.read_bytes())
    damaged[-17] ^= 1  # the trailer's hash
    with pytest.raises(quellpack.Error):
        quellpack.open(io.BytesIO(bytes(damaged))).read()


def test_python_m_quellpack(tmp_path):
    import subprocess
    import sys

    (tmp_path / "x.txt").write_bytes(sample_text(5000))
    run = lambda *a: subprocess.run([sys.executable, "-m", "quellpack", *a], cwd=tmp_path, capture_output=True)
    assert run("x.txt").returncode == 0
    (tmp_path / "x.txt").unlink()
    assert run("-d", "x.txt.qp").returncode == 0
    assert (tmp_path / "x.txt").read_bytes() == sample_text(5000)
