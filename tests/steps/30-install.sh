#!/usr/bin/env bash
# Installs a Release build with a static and one with a shared library
# into temporary prefixes; for each, checks that nothing else was installed,
# builds the C++ and the C example against the installed CMake package and
# through pkg-config without a warning and runs them (the C one over the
# whole corpus); checks the shared library's links, SONAME and exports, and
# the man page.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec </dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quellpack-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
corpus=../shared/corpus/alice29.txt

version=$(sed -nE 's/^project\(quellpack VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
cflags_c="-std=c99 -Wall -Wextra -pedantic -Werror"

# Both kinds of library; the program is static in both.
for kind in static shared; do
  echo "-- $kind library"
  prefix="$work/$kind"
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  cmake -S . -B "build-install-$kind" -DCMAKE_BUILD_TYPE=Release -DQUELLPACK_BUILD_TESTS=OFF \
    -DBUILD_SHARED_LIBS=$shared >/dev/null
  cmake --build "build-install-$kind" -j"$(nproc)" >/dev/null
  cmake --install "build-install-$kind" --prefix "$prefix" >/dev/null

  # Exactly the program, the library, its headers, the packages, the man
  # pages, the completions and the file(1) rule; qp, unqp and qpcat are
  # links to the program.
  if [ "$kind" = static ]; then library="lib/libquellpack.a"; else library="lib/libquellpack.so.$version"; fi
  expected="bin/quellpack
include/quellpack/error.hpp
include/quellpack/export.h
include/quellpack/quellpack.h
include/quellpack/quellpack.hpp
include/quellpack/version.hpp
lib/cmake/quellpack/quellpackConfig.cmake
lib/cmake/quellpack/quellpackConfigVersion.cmake
lib/cmake/quellpack/quellpackTargets-release.cmake
lib/cmake/quellpack/quellpackTargets.cmake
$library
lib/pkgconfig/quellpack.pc
share/bash-completion/completions/qp
share/bash-completion/completions/qpcat
share/bash-completion/completions/quellpack
share/bash-completion/completions/unqp
share/man/man1/qp.1
share/man/man1/quellpack.1
share/quellpack/magic
share/zsh/site-functions/_quellpack"
  expected=$(echo "$expected" | LC_ALL=C sort)
  installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  # GNUInstallDirs may pick lib64 or a multiarch directory: compare without it.
  normalised=$(echo "$installed" | sed -E 's#^lib(64|/[a-z0-9_]+-linux-gnu)?/#lib/#')
  if [ "$normalised" != "$expected" ]; then
    echo "installed files differ from the expected set:"
    diff <(echo "$expected") <(echo "$normalised") || true
    exit 1
  fi
  for face in qp unqp qpcat; do [ "$(readlink "$prefix/bin/$face")" = quellpack ]; done
  libdir=$(dirname "$(cd "$prefix" && find . -name "$(basename "$library")" | sed 's|^\./||')")
  if [ "$kind" = shared ]; then
    # The usual links, the SONAME from the major version, and nothing
    # exported beyond the C functions and the quellpack namespace.
    so="$prefix/$libdir/libquellpack.so"
    [ "$(readlink "$so")" = "libquellpack.so.${version%%.*}" ]
    [ "$(readlink "$so.${version%%.*}")" = "libquellpack.so.$version" ]
    grep -q "SONAME *libquellpack.so.${version%%.*}$" <<<"$(objdump -p "$so")"
    foreign=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -vE '^(quellpack_|_ZN9quellpack|_ZT[ISV]N9quellpack)' || true)
    [ -z "$foreign" ] || { echo "exported beyond the API:"; echo "$foreign"; exit 1; }
    export LD_LIBRARY_PATH="$prefix/$libdir"
  fi

  # The examples, built only from the installed package (no C++ standard
  # set there), without a warning.
  cmake -S examples -B "$work/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror" >/dev/null
  cmake --build "$work/example-$kind" >/dev/null
  if [ "$kind" = shared ]; then
    linked=$(ldd "$work/example-$kind/roundtrip_c")
    grep -q "libquellpack.so.${version%%.*} => $prefix" <<<"$linked"
  fi
  "$work/example-$kind/roundtrip" "$corpus" "$work/alice.qp" | tee "$work/report.txt"
  grep -q "restored exactly" "$work/report.txt"
  grep -q "Damaged" "$work/report.txt"
  # The C interface round-trips every file of the corpus.
  "$work/example-$kind/roundtrip_c" ../shared/corpus/* >"$work/report-c.txt"
  [ "$(grep -c "restored exactly" "$work/report-c.txt")" = "$(ls ../shared/corpus | wc -l)" ]
  grep -q "^quellpack $version " "$work/report-c.txt"

  # pkg-config: the flags it gives build and link the examples too, and a
  # shared object of the caller's can take the static library in.
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  flags=$(pkg-config --cflags --libs quellpack)
  echo "pkg-config: $flags"
  c++ -std=c++20 -Wall -Wextra -Werror examples/roundtrip.cpp $flags -o "$work/roundtrip-pc"
  grep -q "restored exactly" <<<"$("$work/roundtrip-pc" "$corpus")"
  # The C++ header compiles as C++17 too: its streams round-trip a file.
  c++ -std=c++17 -Wall -Wextra -Werror -x c++ - $flags -o "$work/streams17" <<'CXX'
#include <quellpack/quellpack.hpp>
#include <algorithm>
#include <fstream>
#include <iterator>
int main(int, char** argv) {
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    quellpack::Compressor c;
    c.write(in.data(), in.size());
    std::vector<uint8_t> file(1 << 16), back(in.size() + 1);
    file.resize(c.finish(file.data(), file.size()));
    quellpack::Decompressor d;
    const auto step = d.run(file.data(), file.size(), back.data(), back.size(), true);
    return step.finished && step.outputSize == in.size() && std::equal(in.begin(), in.end(), back.begin()) ? 0 : 1;
}
CXX
  "$work/streams17" "$corpus"
  cc $cflags_c examples/roundtrip.c $flags -o "$work/roundtrip-c-pc"
  grep -q "restored exactly" <<<"$("$work/roundtrip-c-pc" "$corpus")"
  cc $cflags_c -shared -fPIC examples/roundtrip.c $flags -o "$work/libcaller.so"
done
prefix="$work/static"
unset LD_LIBRARY_PATH

# The library's file is the program's file, and the program restores it.
"$prefix/bin/quellpack" c "$corpus" "$work/alice-cli.qp"
cmp "$work/alice.qp" "$work/alice-cli.qp"
"$prefix/bin/quellpack" d "$work/alice.qp" "$work/alice.txt"
cmp "$corpus" "$work/alice.txt"
[ "$("$prefix/bin/quellpack" --version)" = "quellpack $version" ]
# The installed qp face writes what the library writes with a trailer, and
# the installed file(1) rule knows it.
"$prefix/bin/qp" -c "$corpus" >"$work/alice-qp.qp"
"$prefix/bin/quellpack" --check c "$corpus" "$work/alice-check.qp"
cmp "$work/alice-qp.qp" "$work/alice-check.qp"
if command -v file >/dev/null; then
  file -m "$prefix/share/quellpack/magic" "$work/alice-qp.qp" | grep -q "quellpack compressed data"
fi
bash -n "$prefix/share/bash-completion/completions/qp"

# The man pages are there and, where the tools exist, render cleanly.
for man_page in "$prefix/share/man/man1/quellpack.1" "$prefix/share/man/man1/qp.1"; do
  [ -s "$man_page" ]
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$man_page" 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
  fi
  if command -v man >/dev/null && man -l "$man_page" >/dev/null 2>&1; then
    rendered=$(MANWIDTH=80 man -l "$man_page")
    grep -q -- "--verify" <<<"$rendered"
  fi
done
echo "install step passed"
