// SPDX-License-Identifier: Apache-2.0
// norvane: shows which ISA level the library chose and why, and runs the
// kernels once through the exports.
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "demo_support.h"
#include "norvane_simd.h"
#include "norvane_simd_cpu.h"
#include "norvane_simd_floor.h"
#include "norvane_simd_seal.h"

#if defined(__AVX__)
#error "the tool has to start on any x86-64: build it without AVX"
#endif

namespace {

using norvane_demo::lcg_vector;
using norvane_demo::report;
using norvane_demo::report_vector;

// ---- Levels and kernel sets ------------------------------------------------

const char* active_kernel_set() {
  // The library reports its level as a name, which has to become a number before the kernel set
  // can be looked up.
  const int level = norvane::isa_level_from_name(norvane_simd_get_active_isa());
  return norvane::kernel_set_name(norvane::kernel_set_for_level(level));
}

// ---- info ------------------------------------------------------------------

const char* yes_no(bool value) { return value ? "yes" : "no"; }

// Keeps only a pointer to the name, so the string must outlive the grid that prints it.
struct NamedFlag {
  const char* name;
  bool value;
};

// Column-major, so each column keeps kFeatureBits' grouping (AVX2 and the
// avx3 base, then the avx3_dl additions, then the rest).
void print_flag_grid(const std::vector<NamedFlag>& flags, int columns) {
  const int count = static_cast<int>(flags.size());
  // Rounds up so that a partly filled column still gets its rows: 7 flags in 3 columns need 3
  // rows.
  const int rows = (count + columns - 1) / columns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      // Moving one column right skips a whole column of flags: with 7 flags in 3 rows, row 0 shows
      // flags 0, 3 and 6.
      const int i = column * rows + row;
      if (i >= count) break;
      // An entry ends its line if it is in the last column or if the next column has nothing in
      // this row. In the same example, row 1 ends at flag 4, because 4 + 3 reaches the count of 7.
      const bool last = column == columns - 1 || i + rows >= count;
      printf(last ? "  %-16s %s\n" : "  %-16s %-3s ", flags[i].name, yes_no(flags[i].value));
    }
  }
}

void print_cap() {
  const char* cap = norvane_simd_get_max_isa_env();
  printf("accepted cap: %s\n", cap != nullptr ? cap : "(none)");
  // Only exact level names count; "AVX2" or "avx2 " look like caps to a
  // person, so say that the library ignored them.
  const char* raw = getenv("NORVANE_MAX_ISA");
  // getenv returns null only for an unset variable, so one set to an empty string is reported here
  // too. If a cap was accepted, the raw text adds nothing and is left out.
  if (cap == nullptr && raw != nullptr) {
    printf("              NORVANE_MAX_ISA=\"%s\" (not a level name; ignored)\n", raw);
  }
}

// The library's own entry point, asked of the loaded library itself: an
// executable may hold a PLT entry of its own under the same name.
const void* library_kernel_export() {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this never
  // loads a second copy whose table would say nothing about the one in use.
  void* library = dlopen("libnorvane.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  const void* entry = dlsym(library, "cosine_f32");
  // This drops only the reference dlopen just took. The library was loaded before that, so it
  // stays mapped and entry stays valid.
  dlclose(library);
  return entry;
}

// Goes from the export's address to the table slot it uses, then asks for the protection of the
// page that holds the slot. A null slot address is shown as unknown.
void print_table_seal() {
  const void* table = norvane::export_slot_address(library_kernel_export());
  const norvane::PageAccess access =
      table != nullptr ? norvane::page_access(table) : norvane::PageAccess::kUnknown;
  const char* state = "unknown (table page not found)";
  if (access == norvane::PageAccess::kReadOnly) state = "sealed (read-only)";
  if (access == norvane::PageAccess::kWritable) state = "writable (the system refused to seal it)";
  printf("table page:   %s\n", state);
}

// The first two groups are read from features by index, the third from its separate
// kernel_features member, so an entry number must be used with the array it belongs to.
void print_features(const norvane::CpuFeatures& features) {
  std::vector<NamedFlag> singles;
  for (const norvane::FeatureBit& bit : norvane::kFeatureBits) {
    singles.push_back({bit.name, features[bit.entry]});
  }
  std::vector<NamedFlag> aggregates;
  for (int entry : {norvane::kFeatureAvx3, norvane::kFeatureAvx3Dl, norvane::kFeatureAvx3Spr}) {
    aggregates.push_back({norvane::cpu_feature_name(entry), features[entry]});
  }
  std::vector<NamedFlag> kernel_needs;
  for (const norvane::FeatureBit& bit : norvane::kKernelFeatureBits) {
    kernel_needs.push_back({bit.name, features.kernel_features[bit.entry]});
  }
  printf("\nfeatures:\n");
  print_flag_grid(singles, 3);
  printf("aggregates:\n");
  print_flag_grid(aggregates, 3);
  printf("needed by every level above sse42:\n");
  print_flag_grid(kernel_needs, 3);
}

// A hidden FMA, BMI1 or BMI2 (virtual machines do that) is the one way a
// processor with AVX2 ends at sse42; say so rather than leave it to the grid.
void print_missing_kernel_features(const norvane::CpuFeatures& features) {
  // Without AVX2 the processor stays at sse42 whatever these bits say, so listing them would point
  // at the wrong cause.
  if (!features[norvane::kAVX2]) return;
  bool first = true;
  for (const norvane::FeatureBit& bit : norvane::kKernelFeatureBits) {
    if (features.kernel_features[bit.entry]) continue;
    // first has two jobs: it picks the indent or the comma before a name, and afterwards it tells
    // whether any name was printed and the sentence needs its ending.
    printf(first ? "              %s" : ", %s", bit.name);
    first = false;
  }
  if (!first) printf(" missing: the AVX2 and AVX3 kernels cannot run\n");
}

void print_registers(const norvane::CpuidSnapshot& regs) {
  printf("\nregisters:\n");
  printf("  cpuid 1    ecx 0x%08x\n", regs.leaf1_ecx);
  printf("  cpuid 7.0  eax 0x%08x  ebx 0x%08x  ecx 0x%08x  edx 0x%08x\n", regs.leaf7_eax,
         regs.leaf7_ebx, regs.leaf7_ecx, regs.leaf7_edx);
  printf("  cpuid 7.1  eax 0x%08x\n", regs.leaf7_1_eax);
  // Bit 27 of leaf 1 ECX is OSXSAVE. While it is clear, XGETBV raises an invalid-opcode fault, so
  // the printed xcr0 is not a value read from the processor.
  const bool osxsave = (regs.leaf1_ecx & (1u << 27)) != 0;
  printf("  xgetbv 0   0x%016llx%s\n", static_cast<unsigned long long>(regs.xcr0),
         osxsave ? "" : " (OSXSAVE clear: not read)");
}

// The library binds its lowest set on any processor; below the floor that
// set cannot run, and this is the place where a person learns it.
void print_floor(const std::string& missing) {
  // An empty string means that no floor feature is missing; run_info uses the same test for its
  // exit status.
  if (missing.empty()) {
    printf("floor:        met (%s)\n", norvane::floor_feature_list().c_str());
  } else {
    printf("floor:        NOT MET, missing %s: no kernel can run here\n", missing.c_str());
  }
}

// Reads and decodes CPUID on its own, next to what the library reports, so the output shows both
// the level in use and what the processor would allow.
int run_info() {
  const norvane::CpuidSnapshot regs = norvane::read_cpuid();
  norvane::CpuFeatures features;
  norvane::decode_cpu_features(regs, features);
  // Passing the highest level as the cap leaves the processor's features as the only limit. A
  // result above the active level therefore points to a cap.
  const int uncapped = norvane::choose_isa_level(features, norvane::kLevelAvx3Spr);
  const std::string missing = norvane::missing_floor_features(regs.leaf1_ecx);

  printf("norvane:      %s\n", NORVANE_VERSION_STRING);
  print_floor(missing);
  printf("active level: %s\n", norvane_simd_get_active_isa());
  print_cap();
  printf("kernel set:   %s\n", active_kernel_set());
  print_table_seal();
  printf("cpu highest:  %s (without a cap)\n", norvane::isa_level_name(uncapped));
  print_missing_kernel_features(features);
  print_features(features);
  print_registers(regs);
  // The failure comes after the full report, so a person still sees every register and flag, while
  // a script can rely on status 1 and the message on stderr.
  if (!missing.empty()) {
    fprintf(stderr, "\nnorvane: %s\n", norvane::below_floor_message(missing).c_str());
    return 1;
  }
  return 0;
}

// ---- demo ------------------------------------------------------------------

struct DemoVectors {
  std::vector<float> a = lcg_vector(768, 1);
  std::vector<float> b = lcg_vector(768, 2);
};

// The vectors are built on the first call and shared by the later steps, so no step may change
// them; the const reference enforces that.
const DemoVectors& demo_vectors() {
  static const DemoVectors vectors;
  return vectors;
}

// Float products and squares are exact in double, so these sums sit well
// below the kernels' single-precision error.
double dot_reference(const std::vector<float>& a, const std::vector<float>& b) {
  // The length comes from a alone, so b must be at least as long.
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += double{a[i]} * b[i];
  return sum;
}

double euclidean_reference(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Widened before the subtraction: a float difference would already carry the kind of rounding
    // error the reference is meant to show.
    const double d = double{a[i]} - b[i];
    sum += d * d;
  }
  return sum;
}

// Uses one root over the product of both squared lengths. A zero vector would give 0 / 0.
double cosine_reference(const std::vector<float>& a, const std::vector<float>& b) {
  return dot_reference(a, b) / sqrt(dot_reference(a, a) * dot_reference(b, b));
}

// 1 * 4 + 2 * 5 + 3 * 6 = 32, with every step exact in float.
void demo_dot_worked() {
  const float a[] = {1, 2, 3}, b[] = {4, 5, 6};
  report("dot_product_f32", "(1,2,3), (4,5,6)", dot_product_f32(a, 0, b, 0, 3), 32);
}

// The kernel returns the squared distance, 9 + 16 = 25, with no root taken.
void demo_euclidean_worked() {
  const float a[] = {0, 0}, b[] = {3, 4};
  report("euclidean_f32", "(0,0), (3,4)", euclidean_f32(a, 0, b, 0, 2), 25);
}

// A vector against itself: 25 / sqrt(25 * 25) = 1.
void demo_cosine_worked() {
  const float a[] = {3, 4};
  report("cosine_f32", "(3,4), (3,4)", cosine_f32(a, 0, a, 0, 2), 1);
}

void demo_dot_768() {
  const DemoVectors& v = demo_vectors();
  report("dot_product_f32", "a, b (768)", dot_product_f32(v.a.data(), 0, v.b.data(), 0, v.a.size()),
         dot_reference(v.a, v.b));
}

void demo_euclidean_768() {
  const DemoVectors& v = demo_vectors();
  report("euclidean_f32", "a, b (768)", euclidean_f32(v.a.data(), 0, v.b.data(), 0, v.a.size()),
         euclidean_reference(v.a, v.b));
}

void demo_cosine_768() {
  const DemoVectors& v = demo_vectors();
  report("cosine_f32", "a, b (768)", cosine_f32(v.a.data(), 0, v.b.data(), 0, v.a.size()),
         cosine_reference(v.a, v.b));
}

// The kernel overwrites its first argument, so dst is a local vector rather than the shared demo
// data. The result is (11, 22, 33).
void demo_add_in_place() {
  std::vector<float> dst = {1, 2, 3};
  const float src[] = {10, 20, 30};
  add_in_place_f32(dst.data(), src, dst.size());
  report_vector("add_in_place_f32", "(1,2,3)+(10,20,30)", dst);
}

void demo_sub_scalar_in_place() {
  std::vector<float> dst = {1, 2, 3};
  sub_scalar_in_place_f32(dst.data(), 1.0f, dst.size());
  report_vector("sub_scalar_in_place_f32", "(1,2,3)-1", dst);
}

// The expected result is (2, -1, 7): the first element comes from src, the other two from dst.
void demo_min_in_place() {
  std::vector<float> dst = {4, -1, 7};
  const float src[] = {2, 3, 7.5f};
  min_in_place_f32(dst.data(), src, dst.size());
  report_vector("min_in_place_f32", "(4,-1,7),(2,3,7.5)", dst);
}

void demo_max() {
  const DemoVectors& v = demo_vectors();
  // The start value is the lowest finite float written as a double, so any element of a can
  // replace it. Widening is exact, which makes the reference equal to one of the floats
  // themselves.
  double reference = -3.4028234663852886e38;
  for (float x : v.a) reference = x > reference ? x : reference;
  report("max_f32", "a (768)", max_f32(v.a.data(), v.a.size()), reference);
}

// One entry per demonstration; a new kernel adds its steps here.
void (*const kDemoSteps[])() = {
    demo_dot_worked,          demo_euclidean_worked, demo_cosine_worked, demo_dot_768,
    demo_euclidean_768,       demo_cosine_768,       demo_max,           demo_add_in_place,
    demo_sub_scalar_in_place, demo_min_in_place,
};

int run_demo() {
  // This has to come before the first kernel call: below the floor even the lowest set would hit
  // an instruction the processor lacks. An empty string means the floor is met.
  const std::string below_floor = norvane::processor_below_floor();
  if (!below_floor.empty()) {
    fprintf(stderr, "norvane demo: %s\n", below_floor.c_str());
    return 1;
  }
  printf("active level: %s (%s kernels)\n", norvane_simd_get_active_isa(), active_kernel_set());
  printf("a, b: 768 floats in [-1, 1) from an LCG, seeds 1 and 2\n\n");
  // These steps run in table order; the PQ and NVQ demos follow with vectors of their own.
  for (void (*step)() : kDemoSteps) step();
  printf("\n");
  norvane_demo::run_pq_demo();
  printf("\n");
  norvane_demo::run_nvq_demo();
  return 0;
}

// ---- Command line ----------------------------------------------------------

struct Command {
  const char* name;
  const char* summary;
  // The return value becomes the exit status of the process.
  int (*run)();
};

// Both main and print_usage walk this table, so a new entry can be run and appears in the help
// without further changes.
const Command kCommands[] = {
    {"info",
     "version, active ISA level, cap and the processor features behind them "
     "(exits 1 below the processor floor)",
     run_info},
    {"demo", "run each kernel once on small fixed vectors", run_demo},
};

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, which keeps
// errors out of piped output.
void print_usage(FILE* out) {
  fprintf(out, "usage: norvane <command>\n\ncommands:\n");
  for (const Command& command : kCommands) {
    fprintf(out, "  %-6s %s\n", command.name, command.summary);
  }
  fprintf(out,
          "\nNORVANE_MAX_ISA=<level> caps the level the library may choose\n"
          "(sse42, avx2, avx3, avx3_dl, avx3_spr).\n");
}

// Null means that no command was given, so there is no argument to name. Status 2 keeps usage
// mistakes apart from status 1, used for a processor below the floor.
int usage_error(const char* argument) {
  if (argument != nullptr) {
    fprintf(stderr, "norvane: unknown argument '%s'\n", argument);
  }
  print_usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error(nullptr);
  const char* name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0) {
    // Help takes no further arguments; the message names the first extra one.
    if (argc > 2) return usage_error(argv[2]);
    print_usage(stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (strcmp(name, command.name) != 0) continue;
    // Extra arguments are checked only after the name matched: "info x" complains about x, while
    // "foo x" falls through the loop and complains about foo.
    if (argc > 2) return usage_error(argv[2]);
    return command.run();
  }
  return usage_error(name);
}
