#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a host program
# against it twice, through the CMake package and through pkg-config, as the
# README tells users to.
set -euo pipefail
build_dir=$1
host_source=$2
host_project=$(dirname "$0")

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

echo "== CMake package"
cmake -S "$host_project" -B "$prefix/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DNORVANE_HOST_SOURCE="$host_source" >/dev/null
cmake --build "$prefix/host-cmake" >/dev/null
"$prefix/host-cmake/host"

echo "== pkg-config"
pc_dir=$(dirname "$(find "$prefix" -name norvane.pc)")
libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir norvane)
# shellcheck disable=SC2046
cc -o "$prefix/host-pc" "$host_source" $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs norvane) \
  -Wl,-rpath,"$libdir"
"$prefix/host-pc"
