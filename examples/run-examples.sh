#!/usr/bin/env bash
# Builds and runs the examples against an installed norvane, as the README's
# "Using it from a host" tells a user to, for a prefix the system does not
# search: examples/run-examples.sh PREFIX [SCRATCH_DIR]
set -euo pipefail
prefix=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
libdir=$(dirname "$(find "$prefix" -name 'libnorvane.so.0' | head -n1)")
python=/usr/bin/python3

echo "== C, with pkg-config (PKG_CONFIG_PATH, an rpath)"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -o "$work/score_rows_c" "$here/score_rows.c" \
  $(pkg-config --cflags --libs norvane) -Wl,-rpath,"$(pkg-config --variable=libdir norvane)"
"$work/score_rows_c"

echo "== C++, with CMake find_package (CMAKE_PREFIX_PATH)"
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/score_rows"

echo "== Python, from the prefix's site directory (PYTHONPATH)"
site=$(dirname "$(find "$prefix" -path '*/norvane/__init__.py' | head -n1)")
PYTHONPATH=$(dirname "$site") "$python" -c \
  'import norvane; print("norvane", norvane.__version__, "level", norvane.active_isa(), "from", norvane.__file__)'
"$prefix/bin/norvane-eval" --help >/dev/null
echo "norvane-eval --help: ok"

echo "== ctypes, with LD_LIBRARY_PATH"
LD_LIBRARY_PATH="$libdir" "$python" -c '
import ctypes
lib = ctypes.CDLL("libnorvane.so.0")
lib.norvane_simd_get_active_isa.restype = ctypes.c_char_p
print("ctypes:", lib.norvane_simd_get_active_isa().decode())'
