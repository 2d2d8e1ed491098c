// SPDX-License-Identifier: Apache-2.0
// Every call of the X-macro lists must appear wherever a call has to be added
// by hand: its documentation in the public header, its Python wrapper and
// binding, its fuzz row, its empty-call entry and its benchmark rows. Each
// check names the calls it misses and where it looked. (The case rows are
// checked against the list by kernel_cases_test.) And the kernel sets differ
// only in the per-target files: no family file tests the set.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "norvane_simd_table.h"
#include "search/norvane_search_table.h"

#ifndef NORVANE_SOURCE_DIR
#error "the build passes the source tree as NORVANE_SOURCE_DIR"
#endif

namespace norvane_test {
namespace {

#define NORVANE_COVERAGE_NAME(name, slot) #name,
const std::vector<std::string> kKernels = {NORVANE_KERNEL_LIST(NORVANE_COVERAGE_NAME)};
const std::vector<std::string> kSearchCalls = {NORVANE_SEARCH_LIST(NORVANE_COVERAGE_NAME)};
#undef NORVANE_COVERAGE_NAME

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files of one source directory whose names end in `suffix`, joined; a
// directory without any such file fails the test, since every name would
// then be missing for the wrong reason.
std::string ReadSources(const std::string& directory, const std::string& suffix) {
  const std::filesystem::path dir = std::filesystem::path(NORVANE_SOURCE_DIR) / directory;
  std::string all;
  size_t files = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    const bool matches = name.size() >= suffix.size() &&
                         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!matches) continue;
    all += ReadFile(entry.path());
    all += '\n';
    ++files;
  }
  EXPECT_NE(0u, files) << "no " << directory << "/*" << suffix << " to look in";
  return all;
}

// The part of text from the line starting with `opening` to the next line
// that is just `closing`.
std::string Block(const std::string& text, const std::string& opening, const std::string& closing) {
  const size_t begin = text.find(opening);
  if (begin == std::string::npos) {
    ADD_FAILURE() << "no `" << opening << "` block";
    return "";
  }
  const size_t end = text.find("\n" + closing + "\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string Header(const char* name) {
  return ReadFile(std::filesystem::path(NORVANE_SOURCE_DIR) / "include" / name);
}

// The `/* NAME` block of a public header, with its fixed fields.
std::string DocumentedIn(const std::string& name) {
  return R"(/\* )" + name + R"(\n \*   Computes:)";
}

// One place where each of a list of calls must appear: where to look and
// what marks a call there.
struct Place {
  const char* what;
  const std::vector<std::string>* calls;
  const char* looked_in;
  std::function<std::string()> text;
  std::function<std::string(const std::string& name)> pattern;  // a regex
};

#ifdef NORVANE_BENCH_BINARY
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start `" << command << "`";
    return out;
  }
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) out += line;
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "`" << command << "` failed:\n"
                                                             << out;
  return out;
}

std::string BenchmarkList() {
  return RunCommand(std::string(NORVANE_BENCH_BINARY) + " --benchmark_list_tests=true 2>/dev/null");
}
#else
std::string BenchmarkList() { return ""; }
#endif

const Place kPlaces[] = {
    {"kernel header documentation", &kKernels, "include/norvane_simd.h (`/* NAME` + Computes:)",
     [] { return Header("norvane_simd.h"); }, DocumentedIn},
    {"search header documentation", &kSearchCalls,
     "include/norvane_search.h (`/* NAME` + Computes:)", [] { return Header("norvane_search.h"); },
     DocumentedIn},
    {"Python wrapper", &kKernels, "python/norvane/*.py (`def NAME(`)",
     [] { return ReadSources("python/norvane", ".py"); },
     [](const std::string& n) { return "^def " + n + R"(\()"; }},
    {"Python binding", &kKernels, "python/src/*.cpp (\"NAME\")",
     [] { return ReadSources("python/src", ".cpp"); },
     [](const std::string& n) { return "\"" + n + "\""; }},
    {"fuzz row", &kKernels, "fuzz/*_fuzzer.cpp ({\"NAME\", decoder})",
     [] { return ReadSources("fuzz", "_fuzzer.cpp"); },
     [](const std::string& n) { return R"(\{\s*")" + n + R"(",)"; }},
    {"search fuzz call", &kSearchCalls, "fuzz/*_fuzzer.cpp (`.NAME` of a kernel set's table)",
     [] { return ReadSources("fuzz", "_fuzzer.cpp"); },
     [](const std::string& n) { return R"(\.)" + n + R"(\b)"; }},
    {"empty-call entry", &kKernels, "EMPTY_CALLS in python/tests/test_safety_contract.py",
     [] {
       return Block(ReadFile(std::filesystem::path(NORVANE_SOURCE_DIR) /
                             "python/tests/test_safety_contract.py"),
                    "EMPTY_CALLS = [", "]");
     },
     [](const std::string& n) { return R"(\(")" + n + R"(",)"; }},
    {"benchmark row", &kKernels, "norvane_bench --benchmark_list_tests (BM_NAME/...)",
     BenchmarkList, [](const std::string& n) { return "^BM_" + n + "/"; }},
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.what; }

class CoverageTest : public testing::TestWithParam<Place> {};

TEST_P(CoverageTest, EveryKernelAppears) {
  const Place& place = GetParam();
#ifndef NORVANE_BENCH_BINARY
  if (std::string(place.what) == "benchmark row") {
    GTEST_SKIP() << "the benchmark is not built (NORVANE_BUILD_BENCH=OFF): its rows are unchecked";
  }
#endif
  const std::string text = place.text();
  std::vector<std::string> missing;
  for (const std::string& name : *place.calls) {
    const std::regex marker(place.pattern(name), std::regex::multiline);
    if (!std::regex_search(text, marker)) missing.push_back(name);
  }
  std::ostringstream list;
  for (const std::string& name : missing) list << "\n  " << name;
  EXPECT_TRUE(missing.empty()) << "no " << place.what << " for" << list.str() << "\n(looked in "
                               << place.looked_in << ")";
}

std::string PlaceName(const testing::TestParamInfo<Place>& info) {
  return std::regex_replace(info.param.what, std::regex("[^A-Za-z0-9]+"), "_");
}

INSTANTIATE_TEST_SUITE_P(Places, CoverageTest, testing::ValuesIn(kPlaces), PlaceName);

// The kernel-set differences live in target-inl.h and bytes-inl.h; a family
// that branched on the set itself would hide a per-set difference from them.
TEST(KernelSets, DifferOnlyInThePerTargetFiles) {
  const std::regex set_test(
      R"(\bHWY_TARGET\b|if\s+constexpr\s*\(.*\b(kFusedMulAdd|kNarrowMax|kHardwareGather)\b)");
  const std::regex comment("//.*");
  size_t families = 0;
  for (const char* directory : {"src/kernels", "src/search"}) {
    const std::filesystem::path dir = std::filesystem::path(NORVANE_SOURCE_DIR) / directory;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      const bool family = name.size() > 6 && name.compare(name.size() - 6, 6, "-inl.h") == 0;
      if (!family || name == "target-inl.h" || name == "bytes-inl.h") continue;
      ++families;
      std::istringstream lines(ReadFile(entry.path()));
      std::string line;
      for (int number = 1; std::getline(lines, line); ++number) {
        const std::string code = std::regex_replace(line, comment, "");
        EXPECT_FALSE(std::regex_search(code, set_test))
            << directory << "/" << name << ":" << number << " branches on the kernel set: " << line
            << "\n(per-set pieces belong in src/kernels/target-inl.h or bytes-inl.h)";
      }
    }
  }
  EXPECT_LT(5u, families) << "found too few kernel family files to check";
}

}  // namespace
}  // namespace norvane_test
