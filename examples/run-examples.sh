#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the examples against an installed norvane, as
# docs/hosts.md tells a user to, for a prefix the system does not search,
# and the front page's C example: examples/run-examples.sh PREFIX [SCRATCH_DIR]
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

echo "== C search library, with pkg-config (norvane-search)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/search_knn" "$here/search_knn.c" \
  $(pkg-config --cflags --libs norvane-search) -Wl,-rpath,"$(pkg-config --variable=libdir norvane)"
"$work/search_knn"

echo "== the README's C example, with pkg-config"
# The first C block of the front page, exactly as a reader copies it.
awk '/^```c$/ { inside = 1; next } /^```$/ && inside { exit } inside' \
  "$here/../README.md" >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || { echo "README.md has no C block"; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/readme_example" "$work/readme_example.c" \
  $(pkg-config --cflags --libs norvane) -Wl,-rpath,"$(pkg-config --variable=libdir norvane)"
"$work/readme_example"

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

echo "== Java, the installed jar alone on the class path"
# The binding finds the libraries from the jar's own place in the prefix.
# NORVANE_JAVA: a java of 22 or newer (scripts/test passes the build's JDK).
jar="$prefix/share/java/norvane.jar"
if [ ! -e "$jar" ]; then
  echo "java: SKIPPED: the prefix has no share/java/norvane.jar (the build found no JDK 22+)"
elif [ -z "${NORVANE_JAVA:-}" ]; then
  echo "java: SKIPPED: NORVANE_JAVA names no java to run the installed jar with"
else
  "$NORVANE_JAVA" --enable-native-access=ALL-UNNAMED -cp "$jar" "$here/java/Example.java"
fi

echo "== ctypes, with LD_LIBRARY_PATH"
LD_LIBRARY_PATH="$libdir" "$python" -c '
import ctypes
lib = ctypes.CDLL("libnorvane.so.0")
lib.norvane_simd_get_active_isa.restype = ctypes.c_char_p
print("ctypes:", lib.norvane_simd_get_active_isa().decode())'
