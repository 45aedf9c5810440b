"""Builds the Python module quellpack for pip (`pip install .`): the library's
own sources and the module, compiled by setuptools' build_ext, packed into
one wheel for CPython's limited API of 3.8 (abi3), which every CPython from
3.8 on loads. It needs setuptools and a C++20 compiler, and nothing else:
neither pybind11 nor the wheel package."""
import base64
import hashlib
import os
import re
import sysconfig
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SUMMARY = "Lossless compression with an order-4 context model"


def _cmake_text():
    return (ROOT / "CMakeLists.txt").read_text()


def _version():
    return ".".join(re.search(r"project\(quellpack VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)", _cmake_text()).groups())


def _library_sources():
    """The .cpp files of the library's object target in CMakeLists.txt."""
    block = re.search(r"add_library\(quellpack_objects OBJECT(.*?)\)", _cmake_text(), re.S).group(1)
    return [str(ROOT / name) for name in block.split() if name.endswith(".cpp")]


def _version_header(include):
    """version.hpp as CMake would configure it, under `include`."""
    major, minor, patch = _version().split(".")
    text = (ROOT / "include/quellpack/version.hpp.in").read_text()
    for key, value in {"PROJECT_VERSION": _version(), "PROJECT_VERSION_MAJOR": major,
                       "PROJECT_VERSION_MINOR": minor, "PROJECT_VERSION_PATCH": patch}.items():
        text = text.replace(f"@{key}@", value)
    (include / "quellpack").mkdir(parents=True, exist_ok=True)
    (include / "quellpack" / "version.hpp").write_text(text)


def _build_module(work):
    """Compiles the module into `work` and returns its path."""
    from setuptools import Distribution, Extension
    from setuptools.command.build_ext import build_ext

    include = work / "include"
    _version_header(include)
    msvc = sysconfig.get_platform().startswith("win") and "GCC" not in os.environ.get("CC", "")
    extension = Extension(
        "quellpack._quellpack",
        [str(ROOT / "python/quellpack_module.cpp"), *_library_sources()],
        include_dirs=[str(ROOT / "include"), str(include), str(ROOT / "src")],
        define_macros=[("QUELLPACK_STATIC", None), ("Py_LIMITED_API", "0x03080000")],
        extra_compile_args=["/std:c++20", "/O2"] if msvc else ["-std=c++20", "-O2"],
        py_limited_api=True,
        language="c++",
    )
    command = build_ext(Distribution({"name": "quellpack", "ext_modules": [extension]}))
    command.build_lib = str(work / "lib")
    command.build_temp = str(work / "temp")
    command.parallel = os.cpu_count() or 1
    command.ensure_finalized()
    command.run()
    return Path(command.get_ext_fullpath("quellpack._quellpack"))


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _metadata():
    return (f"Metadata-Version: 2.1\nName: quellpack\nVersion: {_version()}\nSummary: {SUMMARY}\n"
            "Requires-Python: >=3.8\n")


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / f"quellpack-{_version()}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    return info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    tag = f"cp38-abi3-{platform}"
    info = f"quellpack-{_version()}.dist-info"
    with tempfile.TemporaryDirectory() as tmp:
        module = _build_module(Path(tmp))
        package = ROOT / "python" / "quellpack"
        files = {
            f"quellpack/{module.name}": module.read_bytes(),
            **{f"quellpack/{p.name}": p.read_bytes() for p in sorted(package.iterdir()) if p.is_file()},
            f"{info}/METADATA": _metadata().encode(),
            f"{info}/WHEEL": (f"Wheel-Version: 1.0\nGenerator: quellpack build_backend\nRoot-Is-Purelib: false\n"
                              f"Tag: {tag}\n").encode(),
        }
    record = "\n".join([*(_record_line(n, d) for n, d in files.items()), f"{info}/RECORD,,"]) + "\n"
    files[f"{info}/RECORD"] = record.encode()
    name = f"quellpack-{_version()}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return name
