// SPDX-License-Identifier: Apache-2.0
// The search library's dispatcher: binds, when loaded, to the kernel set of
// the level libnorvane chose in this process, fills its table from that set
// and seals it; every exported call is one indirect tail jump through its
// slot, as in libnorvane.
#include <stddef.h>
#include <sys/mman.h>

#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "norvane_simd_seal.h"
#include "search/norvane_search_table.h"

#if defined(__AVX__)
#error "the dispatcher runs before the kernel choice: build it without AVX"
#endif

#ifndef NORVANE_VERSION_STRING
#error "the build passes the project version as NORVANE_VERSION_STRING"
#endif

namespace norvane {

// Alone in one page, read-only once filled (see libnorvane's sealed state).
struct alignas(kSealedPageSize) SearchSealedState {
  SearchTable dispatch;
  int kernel_set;
};
static_assert(offsetof(SearchSealedState, dispatch) == 0,
              "the exports jump through the start of the page");
static_assert(sizeof(SearchSealedState) == kSealedPageSize, "the state must fill exactly one page");

SearchSealedState search_sealed __asm__("norvane_search_dispatch")
    __attribute__((section(".lbss.norvane_search_sealed")));

namespace {

const SearchTable& search_table(KernelSet set) {
  switch (set) {
    case kKernelSetAvx3: return AVX3::search::kSearchTable;
    case kKernelSetAvx2: return AVX2::search::kSearchTable;
    case kKernelSetSse42: break;
  }
  return SSE42::search::kSearchTable;
}

// Indexed by KernelSet.
const char* const kSearchSetNames[kKernelSetCount] = {"sse42", "avx2", "avx3"};

// libnorvane is a dependency, so its initializer has run before this one.
// It reports its level by name; an unknown name (-1) binds SSE42.
__attribute__((constructor)) void bind_search_kernel_set() {
  const KernelSet set = kernel_set_for_level(isa_level_from_name(norvane_simd_get_active_isa()));
  search_sealed.dispatch = search_table(set);
  search_sealed.kernel_set = set;
  (void)mprotect(&search_sealed, sizeof search_sealed, PROT_READ);
}

}  // namespace
}  // namespace norvane

#define NORVANE_SEARCH_EXPORT_STUB(name, slot) \
  NORVANE_JUMP_STUB("norvane_search_dispatch", name, slot)

__asm__(".text\n" NORVANE_SEARCH_LIST(NORVANE_SEARCH_EXPORT_STUB));

extern "C" {

const char* norvane_version(void) { return NORVANE_VERSION_STRING; }

const char* norvane_search_active_isa(void) {
  return norvane::kSearchSetNames[norvane::search_sealed.kernel_set];
}

}  // extern "C"
