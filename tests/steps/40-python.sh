#!/usr/bin/env bash
# The Python module: one abi3 wheel built from the source tree with pip and
# Debian's python3 (setuptools only, no pybind11), tested with pytest in a
# fresh virtual environment; the same source built with the python3 first on
# PATH when that is another interpreter (as the README's recipe runs it);
# and the wheel installed into every other CPython from 3.8 on that the
# machine has, each checked by a round trip. Installs the Debian packages it
# needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec </dev/null

source tests/apt-install.sh
need=()
for pkg in python3-dev python3-pip python3-venv python3-setuptools python3-pytest; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt_install "${need[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quellpack-python-XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$(pwd)
/usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-index --no-deps -w "$work/wheel" .
wheel=$(ls "$work"/wheel/quellpack-*-cp38-abi3-*.whl)
echo "built $(basename "$wheel")"

# Debian's own python, whatever else is on the PATH, with its pytest.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index --no-deps "$wheel"
# From outside the source tree, so that only the installed module can be
# imported; pytest exits non-zero when it finds no tests (status 5).
(cd "$work" && QUELLPACK_CORPUS="$repo/../shared/corpus" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$repo/tests/python" | tee "$work/pytest.log")
grep -qE "^[0-9]+ passed" "$work/pytest.log"

# A round trip, the trailer and the error kind, for interpreters without pytest.
smoke='import io, quellpack, sys
data = b"The Quick brown Fox " * 5000
packed = quellpack.compress(data, check=True)
assert quellpack.decompress(packed) == data
assert quellpack.open(io.BytesIO(packed)).read() == data
try:
    quellpack.decompress(packed[:20])
    raise SystemExit("damage not found")
except quellpack.Error as e:
    assert e.kind == "damaged"
print("python", sys.version.split()[0], "ok")'

# Every CPython from 3.8 on: the first python3 on PATH builds from source
# when it is not Debian's; all take the one wheel.
interpreter() { "$1" -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null || true; }
declare -A seen=(["$(interpreter /usr/bin/python3)"]=1)
path_python=$(command -v python3 || true)
for py in "$path_python" ${PYENV_ROOT:-$HOME/.pyenv}/versions/*/bin/python3 /usr/bin/python3.? /usr/bin/python3.??; do
  [ -x "$py" ] || continue
  real=$(interpreter "$py")
  [ -n "$real" ] || continue
  [ -z "${seen[$real]:-}" ] || continue
  seen[$real]=1
  "$py" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 8) and sys.implementation.name == "cpython" else 1)' \
    2>/dev/null || continue
  env="$work/env-${#seen[@]}"
  "$py" -m venv "$env" 2>/dev/null || { echo "$py: no venv, skipped"; continue; }
  if [ "$py" = "$path_python" ] && "$env/bin/python" -c 'import setuptools' 2>/dev/null; then
    "$env/bin/python" -m pip install --quiet --no-build-isolation --no-index "$repo"
    echo -n "built from source, "
  else
    "$env/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
  fi
  (cd "$work" && "$env/bin/python" -c "$smoke")
done
echo "python step passed"
