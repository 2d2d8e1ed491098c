// SPDX-License-Identifier: Apache-2.0
// The library's exports gathered into a dispatch table, so that the suites
// written against a kernel set's table run unchanged through the exports.
// Only for test binaries that link the shared library.
#ifndef NORVANE_TESTS_EXPORT_TABLE_H_
#define NORVANE_TESTS_EXPORT_TABLE_H_

#include "norvane_simd_table.h"

namespace norvane_test {

inline const norvane::DispatchTable& ExportTable() {
#define NORVANE_EXPORT_ENTRY(name, slot) &::name,
  static const norvane::DispatchTable table = {NORVANE_KERNEL_LIST(NORVANE_EXPORT_ENTRY)};
#undef NORVANE_EXPORT_ENTRY
  return table;
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_EXPORT_TABLE_H_
