// Many threads calling the exports at once get the bits one thread gets:
// the library has no state but the table it filled at load.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "norvane_simd.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

struct Inputs {
  std::vector<float> a, b;
};

std::vector<uint32_t> ScoreAll(const std::vector<Inputs>& inputs) {
  std::vector<uint32_t> bits;
  for (const Inputs& in : inputs) {
    const size_t n = in.a.size();
    bits.push_back(FloatBits(dot_product_f32(in.a.data(), 0, in.b.data(), 0, n)));
    bits.push_back(FloatBits(euclidean_f32(in.a.data(), 0, in.b.data(), 0, n)));
    bits.push_back(FloatBits(cosine_f32(in.a.data(), 0, in.b.data(), 0, n)));
    bits.push_back(FloatBits(max_f32(in.a.data(), n)));
    // In-place kernels on this thread's own copy.
    std::vector<float> dst = in.a;
    add_in_place_f32(dst.data(), in.b.data(), n);
    sub_scalar_in_place_f32(dst.data(), 0.5f, n);
    min_in_place_f32(dst.data(), in.b.data(), n);
    for (float x : dst) bits.push_back(FloatBits(x));
  }
  return bits;
}

TEST(Threads, ConcurrentCallsMatchOneThread) {
  std::mt19937 rng(5);
  std::vector<Inputs> inputs;
  for (size_t n = 1; n < 200; n += 7) {
    inputs.push_back({RandomFloats(rng, n, DataKind::kUnit), RandomFloats(rng, n, DataKind::kUnit)});
  }
  const std::vector<uint32_t> expected = ScoreAll(inputs);
  constexpr int kThreads = 16;
  std::vector<std::vector<uint32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::vector<uint32_t> r = ScoreAll(inputs);
        if (r != expected || round == 0) results[t] = std::move(r);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(expected, results[t]) << "thread " << t;
}

}  // namespace
}  // namespace norvane_test
