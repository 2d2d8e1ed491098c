// SPDX-License-Identifier: Apache-2.0
// The dispatcher: chooses one kernel set when the library is loaded, fills
// the dispatch table from it, and defines every exported kernel as a single
// indirect tail jump through its slot.
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "norvane_simd_seal.h"
#include "norvane_simd_table.h"

#if defined(__AVX__)
#error "the dispatcher runs before the kernel choice: build it without AVX"
#endif

namespace norvane {

// Everything the initializer writes, filling one page, so that the page can
// be made read-only once written: no stray write can then redirect an export.
struct alignas(kSealedPageSize) SealedState {
  DispatchTable dispatch;
  int active_isa;
  const char* max_isa_env;
};
static_assert(offsetof(SealedState, dispatch) == 0,
              "the exports jump through the start of the page");
static_assert(sizeof(SealedState) == kSealedPageSize, "the state must fill exactly one page");
static_assert(kLevelSse42 == 0, "before the initializer the level reads sse42");

// Zero (null slots, sse42, no cap) until the initializer runs. Its page-sized
// section keeps every other object off the page; .lbss because the linker
// places it after .bss, so the library's few other writable bytes still share
// one page and the sealed state costs exactly one more (one more page fault
// per load). The asm label gives the exports a fixed symbol to jump through.
SealedState sealed __asm__("norvane_dispatch") __attribute__((section(".lbss.norvane_sealed")));

namespace {

const DispatchTable& kernel_table(KernelSet set) {
  switch (set) {
    case kKernelSetAvx3: return AVX3::kKernelTable;
    case kKernelSetAvx2: return AVX2::kKernelTable;
    case kKernelSetSse42: break;
  }
  return SSE42::kKernelTable;
}

// Read-only from here on. A sandbox may refuse mprotect: the state is
// complete either way, only left writable.
void seal_state() { (void)mprotect(&sealed, sizeof sealed, PROT_READ); }

__attribute__((constructor)) void select_kernel_set() {
  const char* cap = nullptr;
  const int start_level = parse_isa_cap(getenv("NORVANE_MAX_ISA"), &cap);
  CpuFeatures features;
  populate_cpu_features(features);
  const int level = choose_isa_level(features, start_level);
  sealed.dispatch = kernel_table(kernel_set_for_level(level));
  sealed.active_isa = level;
  sealed.max_isa_env = cap;
  seal_state();
}

}  // namespace
}  // namespace norvane

// Each export is one jump through its slot of the sealed table.
#define NORVANE_EXPORT_STUB(name, slot) NORVANE_JUMP_STUB("norvane_dispatch", name, slot)

__asm__(".text\n" NORVANE_KERNEL_LIST(NORVANE_EXPORT_STUB));

extern "C" {

const char* norvane_simd_get_active_isa(void) {
  return norvane::isa_level_name(norvane::sealed.active_isa);
}

const char* norvane_simd_get_max_isa_env(void) { return norvane::sealed.max_isa_env; }

}  // extern "C"
