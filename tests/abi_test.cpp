// SPDX-License-Identifier: Apache-2.0
// The binary interface as built: the export list, each export's two
// instructions, the control-flow enforcement note, the libraries it needs,
// the table's page, and that the kernel objects hold nothing that could
// run, or be shared, outside their set.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvane_simd_seal.h"
#include "norvane_simd_table.h"

namespace {

// The output of one binary-utilities command (nm, objdump, readelf). A
// command that cannot run or reports an error fails the test, naming it and
// quoting what it printed: the checks below would otherwise read an empty or
// partial listing and pass.
std::string Tool(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start `" << command << "`";
    return out;
  }
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) out += line;
  const int status = pclose(pipe);
  if (status != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ADD_FAILURE() << "`" << command << "` failed (exit status " << code
                  << (code == 127 ? ": the tool is not on PATH" : "") << "):\n"
                  << out;
  }
  return out;
}

struct Export {
  std::string name;
  int slot;  // -1 for the queries
};

std::vector<Export> ExpectedExports() {
  std::vector<Export> e;
#define NORVANE_EXPECT_EXPORT(name, slot) e.push_back({#name, slot});
  NORVANE_KERNEL_LIST(NORVANE_EXPECT_EXPORT)
#undef NORVANE_EXPECT_EXPORT
  e.push_back({"norvane_simd_get_active_isa", -1});
  e.push_back({"norvane_simd_get_max_isa_env", -1});
  return e;
}

TEST(Abi, ExportsExactlyTheInterface) {
  std::set<std::string> expected, actual;
  for (const Export& e : ExpectedExports()) expected.insert(e.name);
  std::istringstream nm(Tool("nm -D --defined-only " NORVANE_LIBRARY_PATH));
  std::string line;
  while (std::getline(nm, line)) {
    std::istringstream fields(line);
    std::string addr, type, name;
    if (fields >> addr >> type >> name) actual.insert(name);
  }
  EXPECT_EQ(expected, actual);
}

TEST(Abi, EachKernelExportIsMarkerThenOneJumpThroughItsSlot) {
  const std::string dump = Tool("objdump -d --no-show-raw-insn " NORVANE_LIBRARY_PATH);
  for (const Export& e : ExpectedExports()) {
    if (e.slot < 0) continue;
    const std::string head = "<" + e.name + ">:\n";
    const size_t at = dump.find(head);
    ASSERT_NE(std::string::npos, at) << e.name;
    std::istringstream body(dump.substr(at + head.size()));
    std::string first, second;
    std::getline(body, first);
    std::getline(body, second);
    EXPECT_TRUE(std::regex_search(first, std::regex(R"(:\s+endbr64\s*$)")))
        << e.name << ": " << first;
    const std::string target = e.slot == 0 ? "<norvane_dispatch>" : "<norvane_dispatch\\+0x" + [&] {
      char hex[16];
      snprintf(hex, sizeof(hex), "%x", e.slot * 8);
      return std::string(hex);
    }() + ">";
    EXPECT_TRUE(std::regex_search(
        second, std::regex(R"(:\s+jmp\s+\*0x[0-9a-f]+\(%rip\)\s+# [0-9a-f]+ )" + target)))
        << e.name << ": " << second;
  }
}

TEST(Abi, ControlFlowEnforcementIsMarked) {
  const std::string notes = Tool("readelf -n " NORVANE_LIBRARY_PATH);
  EXPECT_TRUE(std::regex_search(notes, std::regex(R"(x86 feature: IBT, SHSTK)"))) << notes;
}

// A host copies the library alone: Highway is header code here, and the
// library must not pull in a runtime it never calls.
TEST(Abi, NeedsOnlyLibcAndLibm) {
  std::set<std::string> expected = {"libc.so.6", "libm.so.6"};
#ifdef NORVANE_SANITIZED
  // The sanitizers' runtimes, and the C++ runtime for the unwinding their
  // instrumentation adds.
  expected.insert({"libasan.so.8", "libubsan.so.1", "libstdc++.so.6"});
#endif
  std::set<std::string> needed;
  std::istringstream dynamic(Tool("readelf -d " NORVANE_LIBRARY_PATH));
  const std::regex needed_entry(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
  std::smatch match;
  std::string line;
  while (std::getline(dynamic, line)) {
    if (std::regex_search(line, match, needed_entry)) needed.insert(match[1]);
  }
  EXPECT_EQ(expected, needed);
}

// The initializer makes the table's page read-only: anything else on that
// page would become read-only with it.
TEST(Abi, DispatchTablePageHoldsNothingElse) {
  unsigned long long table = 0, size = 0;
  std::vector<unsigned long long> others;
  std::istringstream nm(Tool("nm -S -n --defined-only " NORVANE_LIBRARY_PATH));
  std::string line;
  while (std::getline(nm, line)) {
    std::istringstream fields(line);
    std::string addr, field2, field3, field4;
    if (!(fields >> addr >> field2 >> field3)) continue;
    const bool sized = static_cast<bool>(fields >> field4);
    const std::string& name = sized ? field4 : field3;
    if (name == "norvane_dispatch") {
      table = std::stoull(addr, nullptr, 16);
      size = std::stoull(field2, nullptr, 16);
    } else {
      others.push_back(std::stoull(addr, nullptr, 16));
    }
  }
  ASSERT_NE(0u, table) << "norvane_dispatch not in the symbol table";
  EXPECT_EQ(0u, table % norvane::kSealedPageSize) << std::hex << table;
  EXPECT_EQ(norvane::kSealedPageSize, size);
  for (unsigned long long other : others) {
    EXPECT_FALSE(other >= table && other < table + norvane::kSealedPageSize)
        << std::hex << "symbol at 0x" << other;
  }
}

TEST(Abi, KernelObjectsKeepEverythingInsideTheirSet) {
#ifdef NORVANE_SANITIZED
  GTEST_SKIP() << "sanitizer instrumentation adds its own constructors to every object";
#endif
  const std::pair<const char*, const char*> archives[] = {{"SSE42", NORVANE_SSE42_ARCHIVE},
                                                          {"AVX2", NORVANE_AVX2_ARCHIVE},
                                                          {"AVX3", NORVANE_AVX3_ARCHIVE}};
  for (const auto& [ns, path] : archives) {
    // Defined symbols with external or vague linkage, demangled.
    std::istringstream nm(Tool(std::string("nm -C --defined-only --extern-only ") + path));
    const std::string table = std::string(ns) + "::kKernelTable";
    bool table_seen = false;
    std::string line;
    while (std::getline(nm, line)) {
      if (line.empty() || line.back() == ':') continue;
      const size_t name_at = line.find(' ', line.find(' ') + 1);
      if (name_at == std::string::npos) continue;
      std::string name = line.substr(name_at + 1);
      // clang demangles what lives inside a function with a deduced return
      // type (its lambdas) behind that "auto".
      if (name.rfind("auto ", 0) == 0) name.erase(0, 5);
      table_seen = table_seen || name == table;
      EXPECT_EQ(0u, name.rfind(std::string(ns) + "::", 0)) << path << ": " << line;
    }
    // The listing is real only if it names what every set defines.
    EXPECT_TRUE(table_seen) << "nm did not list " << table << " in " << path;
    const std::string sections = Tool(std::string("objdump -h ") + path);
    EXPECT_TRUE(std::regex_search(sections, std::regex(R"(\s\.text\b)")))
        << "objdump -h listed no .text section for " << path << ":\n"
        << sections;
    EXPECT_EQ(std::string::npos, sections.find(".init_array")) << ns << " runs code at load";
    EXPECT_EQ(std::string::npos, sections.find(".ctors")) << ns << " runs code at load";
  }
}

}  // namespace
