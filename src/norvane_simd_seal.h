// SPDX-License-Identifier: Apache-2.0
// The sealed page: the dispatch table, the level and the cap sit alone in
// one page that the initializer makes read-only once it has filled them.
// Besides its size, this says how code in a process that loaded the library
// (the tool, the tests) finds that page and sees whether it is sealed, with
// no export for it: through the jump of the kernel export in slot 0.
#ifndef NORVANE_SIMD_SEAL_H_
#define NORVANE_SIMD_SEAL_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace norvane {

// mprotect works on whole pages, 4 KiB on x86-64.
constexpr size_t kSealedPageSize = 4096;

}  // namespace norvane

// The assembly of one export: the branch-target marker and one jump through
// its slot of the sealed table at `table_symbol`, so register and stack
// arguments reach the kernel untouched and its result returns straight to
// the caller. Assembly, so that no build type or sanitizer can add to it;
// export_slot_address() below reads these two instructions back.
// clang-format off
#define NORVANE_JUMP_STUB(table_symbol, name, slot)     \
  ".globl " #name "\n"                                  \
  ".type " #name ", @function\n"                        \
  ".p2align 4\n" #name ":\n"                            \
  "  endbr64\n"                                         \
  "  jmp *" table_symbol "+" #slot "*8(%rip)\n"         \
  ".size " #name ", .-" #name "\n"
// clang-format on

namespace norvane {

// The slot that a kernel export jumps through, read from its two
// instructions, `endbr64; jmp *rel32(%rip)`; nullptr if the code at
// `kernel_export` is not that (say, an executable's PLT entry for it).
inline const void* export_slot_address(const void* kernel_export) {
  static const unsigned char kEndbrThenJmpRip[] = {0xf3, 0x0f, 0x1e, 0xfa, 0xff, 0x25};
  const unsigned char* code = static_cast<const unsigned char*>(kernel_export);
  if (code == nullptr || memcmp(code, kEndbrThenJmpRip, sizeof kEndbrThenJmpRip) != 0) {
    return nullptr;
  }
  int32_t displacement;
  memcpy(&displacement, code + sizeof kEndbrThenJmpRip, sizeof displacement);
  // rip-relative: from the end of the jump.
  return code + sizeof kEndbrThenJmpRip + sizeof displacement + displacement;
}

enum class PageAccess { kUnknown, kReadOnly, kWritable };

// The protection of the page holding `address`, as /proc/self/maps shows it.
inline PageAccess page_access(const void* address) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return PageAccess::kUnknown;
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  PageAccess access = PageAccess::kUnknown;
  char line[256];
  while (fgets(line, sizeof line, maps) != nullptr) {
    const bool whole_line = strchr(line, '\n') != nullptr;
    unsigned long start, end;
    char perms[5];
    const bool parsed = sscanf(line, "%lx-%lx %4s", &start, &end, perms) == 3;
    if (parsed && start <= at && at < end) {
      if (perms[0] == 'r') access = perms[1] == 'w' ? PageAccess::kWritable : PageAccess::kReadOnly;
      break;
    }
    // A long path: drop the rest of its line, so it is not read as a line.
    for (int c = 0; !whole_line && c != '\n' && c != EOF;) c = fgetc(maps);
  }
  fclose(maps);
  return access;
}

}  // namespace norvane

#endif  // NORVANE_SIMD_SEAL_H_
