// SPDX-License-Identifier: Apache-2.0
// The library as a host that loads it with dlopen sees it: once loaded, the
// table's page is read-only and a write to it faults; where the system
// refuses the seal the library serves all the same; and each of many loads
// chooses afresh under the cap of its moment. This binary does not link the
// library, so that every dlclose unloads it.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "norvane_simd_cpu.h"
#include "norvane_simd_seal.h"
#include "norvane_simd_table.h"
#include "support/case_runner.h"
#include "support/kernel_cases.h"
#include "support/kernel_sets.h"
#include "support/test_data.h"

namespace {

std::atomic<bool> g_refuse_mprotect{false};
std::atomic<int> g_mprotect_refusals{0};

}  // namespace

// Stands in for libc's mprotect towards the libraries this process loads
// (the binary exports it), so that a test can refuse the seal as a sandbox
// would. Otherwise it is the system call itself.
extern "C" __attribute__((visibility("default"))) int mprotect(void* address, size_t length,
                                                               int protection) noexcept {
  if (g_refuse_mprotect.load()) {
    g_mprotect_refusals.fetch_add(1);
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_mprotect, address, length, protection));
}

namespace norvane_test {
namespace {

using norvane::isa_level_from_name;

// One load of the library by its path, closed when it goes out of scope.
class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(dlopen(NORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) error_ = dlerror();
  }
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  const char* active_isa() const { return Query("norvane_simd_get_active_isa"); }
  const char* max_isa_env() const { return Query("norvane_simd_get_max_isa_env"); }

  // The exports gathered in slot order, to be called like a kernel set.
  norvane::DispatchTable exports() const {
    norvane::DispatchTable table;
#define NORVANE_LOOK_UP_EXPORT(name, slot) \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle_, #name));
    NORVANE_KERNEL_LIST(NORVANE_LOOK_UP_EXPORT)
#undef NORVANE_LOOK_UP_EXPORT
    return table;
  }

  // The library's own table: what the export in slot 0 jumps through.
  void* table() const {
    return const_cast<void*>(norvane::export_slot_address(dlsym(handle_, "cosine_f32")));
  }

  // The kernel set that the active level binds.
  const KernelSet& bound_set() const {
    return KernelSetForLevel(std::max(0, isa_level_from_name(active_isa())));
  }

 private:
  const char* Query(const char* name) const {
    auto query = reinterpret_cast<const char* (*)()>(dlsym(handle_, name));
    return query != nullptr ? query() : "(no such export)";
  }

  void* handle_;
  std::string error_;
};

// The first row of the case table whose export gives other bits than the
// set's kernel, or "" when none does.
std::string FirstExportThatDiffers(const KernelSet& set, const norvane::DispatchTable& exports) {
  std::mt19937 rng(17);
  for (const KernelCase& row : AllKernelCases()) {
    const std::vector<size_t> sizes = row.sweep_sizes(set);
    for (size_t i = 0; i < sizes.size(); i += 1 + sizes.size() / 4) {
      const Call call = row.make(rng, sizes[i], DataKind::kUnit, set);
      if (!SameOutcome(RunOnTable(row, *set.table, call, Placement::kFramed),
                       RunOnTable(row, exports, call, Placement::kFramed))) {
        return std::string(row.name) + ", " + call.label;
      }
    }
  }
  return "";
}

// The death test's child reports through its exit code and stderr alone.
[[noreturn]] void ExitWith(int code, const std::string& why) {
  fprintf(stderr, "%s\n", why.c_str());
  _exit(code);
}

TEST(LoadingDeathTest, WriteToASlotAfterLoadFaults) {
  EXPECT_EXIT(
      {
        LoadedLibrary library;
        if (!library.loaded()) ExitWith(2, library.error());
        void* table = library.table();
        // Without the table's address a fault would prove nothing.
        if (table == nullptr) ExitWith(3, "the table is not behind the slot 0 export");
        if (norvane::page_access(table) != norvane::PageAccess::kReadOnly) {
          ExitWith(4, "the table's page is not read-only");
        }
        const std::string differs = FirstExportThatDiffers(library.bound_set(), library.exports());
        if (!differs.empty()) ExitWith(5, "export differs from the bound set: " + differs);
        // The sanitizers report a fault their own way and end with another signal.
        signal(SIGSEGV, SIG_DFL);
        void* volatile* slot = static_cast<void* volatile*>(table) + 1;
        *slot = *slot;
        ExitWith(0, "the write to the slot went through");
      },
      testing::KilledBySignal(SIGSEGV), "");
}

TEST(Loading, RefusedSealLeavesTheTableWritableAndServing) {
  g_mprotect_refusals = 0;
  g_refuse_mprotect = true;
  LoadedLibrary library;
  g_refuse_mprotect = false;
  ASSERT_TRUE(library.loaded()) << library.error();
  ASSERT_EQ(1, g_mprotect_refusals.load()) << "the library's seal never reached the stand-in";
  ASSERT_NE(nullptr, library.table());
  EXPECT_EQ(norvane::PageAccess::kWritable, norvane::page_access(library.table()));
  EXPECT_GE(isa_level_from_name(library.active_isa()), 0) << library.active_isa();
  EXPECT_EQ("", FirstExportThatDiffers(library.bound_set(), library.exports()));
}

// The caps a host sets between loads; nullptr unsets the variable, and
// "AVX2" is no level name, so it counts as unset.
const char* const kCapsBetweenLoads[] = {nullptr,   "sse42",    "avx2", "avx3",
                                         "avx3_dl", "avx3_spr", "AVX2"};

// Restores NORVANE_MAX_ISA as it was when the test began.
class CapEnvironment {
 public:
  CapEnvironment() : had_(getenv("NORVANE_MAX_ISA") != nullptr) {
    if (had_) saved_ = getenv("NORVANE_MAX_ISA");
  }
  ~CapEnvironment() { Set(had_ ? saved_.c_str() : nullptr); }
  static void Set(const char* cap) {
    if (cap != nullptr) {
      setenv("NORVANE_MAX_ISA", cap, 1);
    } else {
      unsetenv("NORVANE_MAX_ISA");
    }
  }

 private:
  bool had_;
  std::string saved_;
};

TEST(Loading, EachOfAThousandLoadsChoosesUnderTheCapOfItsMoment) {
  CapEnvironment environment;
  CapEnvironment::Set(nullptr);
  int uncapped;
  {
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    uncapped = isa_level_from_name(library.active_isa());
    ASSERT_GE(uncapped, 0) << library.active_isa();
  }
  std::mt19937 rng(5);
  const std::vector<float> a = RandomFloats(rng, 37, DataKind::kUnit);
  const std::vector<float> b = RandomFloats(rng, 37, DataKind::kUnit);
  for (int load = 0; load < 1000; ++load) {
    const char* cap = kCapsBetweenLoads[load % std::size(kCapsBetweenLoads)];
    CapEnvironment::Set(cap);
    const int cap_level = isa_level_from_name(cap);
    // A processor that offers a level offers every level below it.
    const int expected = cap_level < 0 ? uncapped : std::min(cap_level, uncapped);
    const std::string context =
        "load " + std::to_string(load) + ", NORVANE_MAX_ISA=" + (cap != nullptr ? cap : "(unset)");
    {
      LoadedLibrary library;
      ASSERT_TRUE(library.loaded()) << context << ": " << library.error();
      ASSERT_STREQ(norvane::kIsaLevelNames[expected], library.active_isa()) << context;
      if (cap_level < 0) {
        ASSERT_EQ(nullptr, library.max_isa_env()) << context;
      } else {
        ASSERT_STREQ(cap, library.max_isa_env()) << context;
      }
      ASSERT_EQ(norvane::PageAccess::kReadOnly, norvane::page_access(library.table())) << context;
      const norvane::DispatchTable& set = *KernelSetForLevel(expected).table;
      ASSERT_TRUE(BitsEqual(set.dot_product_f32(a.data(), 0, b.data(), 0, a.size()),
                            library.exports().dot_product_f32(a.data(), 0, b.data(), 0, a.size())))
          << context;
    }
    // Else the next load would not run the initializer again.
    void* still_loaded = dlopen(NORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still_loaded != nullptr) dlclose(still_loaded);
    ASSERT_EQ(nullptr, still_loaded) << context << ": the library stayed loaded after dlclose";
  }
}

}  // namespace
}  // namespace norvane_test
