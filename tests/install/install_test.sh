#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the library as the hosts guide tells users to, into scratch
# prefixes shaped like /usr/local and /opt/norvane, and builds and runs a C
# host against each through the CMake package and through pkg-config. Then
# the runtime-only cases: the development files removed from a prefix, and
# only the .so files and the hosts copied elsewhere. The search host links
# libnorvane_search, which has to find libnorvane beside itself.
# install_test.sh BUILD_DIR HOST_SOURCE SEARCH_HOST_SOURCE
set -euo pipefail
build_dir=$1
host_source=$2
search_host_source=$3
host_project=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# host_with_cmake PREFIX OUT: the two lines of the guide, CMAKE_PREFIX_PATH.
host_with_cmake() {
  cmake -S "$host_project" -B "$2.cmake" -DCMAKE_PREFIX_PATH="$1" \
    -DNORVANE_HOST_SOURCE="$host_source" >/dev/null
  cmake --build "$2.cmake" >/dev/null
  cp "$2.cmake/host" "$2"
}

# host_with_pkg_config PREFIX OUT [LDFLAGS...]
host_with_pkg_config() {
  local prefix=$1 out=$2
  shift 2
  # shellcheck disable=SC2046
  cc -o "$out" "$host_source" \
    $(PKG_CONFIG_PATH="$(pc_dir "$prefix")" pkg-config --cflags --libs norvane) "$@"
}

pc_dir() { dirname "$(find "$1" -name norvane.pc)"; }
libdir_of() { PKG_CONFIG_PATH="$(pc_dir "$1")" pkg-config --variable=libdir norvane; }

for shape in usr/local opt/norvane; do
  prefix=$scratch/$shape
  step "install into a prefix like /$shape"
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  libdir=$(libdir_of "$prefix")
  # The .pc file names the real directory, nothing through pkgconfig/..
  [ "$libdir" = "$(realpath "$libdir")" ] || fail "libdir $libdir is not a plain path"
  [ -e "$libdir/libnorvane.so.0" ] || fail "no libnorvane.so.0 in $libdir"

  step "/$shape: CMake find_package (build-tree rpath)"
  host=$scratch/host-cmake-${shape//\//-}
  host_with_cmake "$prefix" "$host"
  "$host" >/dev/null
done

# /usr/local: the loader finds the library through ldconfig's cache, so the
# host records no path; LD_LIBRARY_PATH stands in for the cache here.
prefix=$scratch/usr/local
step "/usr/local: pkg-config, no rpath, the loader's search path"
host_with_pkg_config "$prefix" "$scratch/host-local"
if readelf -d "$scratch/host-local" | grep -qE 'R(UN)?PATH'; then
  fail "pkg-config's flags alone recorded a library path"
fi
LD_LIBRARY_PATH=$(libdir_of "$prefix") "$scratch/host-local" >/dev/null

# /opt/norvane: the host records the libdir as its rpath.
prefix=$scratch/opt/norvane
step "/opt/norvane: pkg-config with -Wl,-rpath,\$(pkg-config --variable=libdir norvane)"
host_with_pkg_config "$prefix" "$scratch/host-opt" -Wl,-rpath,"$(libdir_of "$prefix")"
bundled_ldflags=(-Wl,-rpath,'$ORIGIN/../lib')
host_with_pkg_config "$prefix" "$scratch/host-bundled" "${bundled_ldflags[@]}"
"$scratch/host-opt" >/dev/null
# shellcheck disable=SC2046
cc -o "$scratch/search-host-bundled" "$search_host_source" "${bundled_ldflags[@]}" \
  $(PKG_CONFIG_PATH="$(pc_dir "$prefix")" pkg-config --cflags --libs norvane-search)

step "runtime-only: development files removed from /opt/norvane"
libdir=$(libdir_of "$prefix")
rm -rf "$prefix/include" "$libdir/pkgconfig" "$libdir/cmake"
find "$libdir" -name 'lib*.so' -type l -delete
"$scratch/host-opt" >/dev/null

step "runtime-only: the .so files and the host copied elsewhere (\$ORIGIN/../lib)"
bundle=$scratch/bundle
mkdir -p "$bundle/bin" "$bundle/lib"
cp -L "$libdir"/lib*.so.0 "$bundle/lib/"
cp "$scratch/host-bundled" "$bundle/bin/host"
cp "$scratch/search-host-bundled" "$bundle/bin/search-host"
rm -rf "$scratch/opt" "$scratch/usr"
"$bundle/bin/host"
"$bundle/bin/search-host"
echo "copied: $(cd "$bundle" && find . -type f | sort | tr '\n' ' ')"
