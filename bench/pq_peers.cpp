// SPDX-License-Identifier: Apache-2.0
// Built with -O3 -march=native: the plain loops show what the compiler makes
// of the obvious code here. FAISS is Debian's prebuilt static library; this
// file only drives it.
#include "pq_peers.h"

#include <vector>

#if NORVANE_BENCH_HAVE_FAISS
#include <faiss/IndexPQ.h>
#include <faiss/impl/DistanceComputer.h>
#include <faiss/impl/ProductQuantizer.h>
#include <faiss/utils/Heap.h>
#include <omp.h>
#endif

namespace norvane_bench {

// Without -ffast-math each sum stays one serial chain of adds.
void plain_partial_sums_dot_f32(const float* codebook, size_t subspace_size, int cluster_count,
                                const float* query, float* row) {
  for (int i = 0; i < cluster_count; ++i) {
    // The codebook here is one subspace's, centroid after centroid, so with 4 floats each centroid
    // 3 starts at float 12; row must have room for cluster_count sums.
    const float* c = codebook + static_cast<size_t>(i) * subspace_size;
    float sum = 0.0f;
    for (size_t t = 0; t < subspace_size; ++t) sum += c[t] * query[t];
    row[i] = sum;
  }
}

// The sums are squared distances with no root taken, so that entries of different subspaces can be
// added into the distance of the whole vector.
void plain_partial_sums_euclidean_f32(const float* codebook, size_t subspace_size,
                                      int cluster_count, const float* query, float* row) {
  for (int i = 0; i < cluster_count; ++i) {
    const float* c = codebook + static_cast<size_t>(i) * subspace_size;
    float sum = 0.0f;
    for (size_t t = 0; t < subspace_size; ++t) {
      const float d = c[t] - query[t];
      sum += d * d;
    }
    row[i] = sum;
  }
}

float plain_assemble_and_sum_f32(const float* partial_sums, int cluster_count, const uint8_t* codes,
                                 size_t subspace_count) {
  float sum = 0.0f;
  for (size_t j = 0; j < subspace_count; ++j) {
    // Row j of the table starts at j * cluster_count: with 256 clusters, subspace 2 and code 7
    // read entry 519. A code must be below cluster_count, or the read lands in a later row or past
    // the table.
    sum += partial_sums[j * static_cast<size_t>(cluster_count) + codes[j]];
  }
  return sum;
}

#if NORVANE_BENCH_HAVE_FAISS
namespace {

class FaissPqImpl : public FaissPq {
 public:
  FaissPqImpl(size_t subspaces, size_t subspace_size, const float* centroids)
      : index_(static_cast<int>(subspaces * subspace_size), subspaces, 8,
               faiss::METRIC_INNER_PRODUCT) {
    // This OpenMP setting belongs to the calling thread, not to this object, and stays in force
    // after the constructor.
    omp_set_num_threads(1);
    faiss::ProductQuantizer& pq = index_.pq;
    // Copies d * 256 floats, so the caller may free its array afterwards; 8 subspaces of 4 floats
    // take 32 * 256 = 8192.
    pq.centroids.assign(centroids, centroids + pq.d * pq.ksub);
    // The centroids are given, so train() never runs and the flag has to be set by hand.
    index_.is_trained = true;
  }

  void InnerProductTable(const float* query, float* table) const override {
    index_.pq.compute_inner_prod_table(query, table);
  }
  void DistanceTable(const float* query, float* table) const override {
    index_.pq.compute_distance_table(query, table);
  }

  float SearchIpBest(const float* query, const uint8_t* codes, size_t n) const override {
    float value;
    int64_t id;
    // One query and one result: the min-heap keeps the largest product, written straight into the
    // two locals.
    faiss::float_minheap_array_t heap = {1, 1, &id, &value};
    // The final true has the search initialize the heap itself, which is why value and id start
    // unset.
    index_.pq.search_ip(query, 1, codes, n, &heap, true);
    return value;
  }

  float DistanceComputerSum(const float* query, const uint8_t* codes, size_t n) const override {
    std::unique_ptr<faiss::FlatCodesDistanceComputer> dc(index_.get_FlatCodesDistanceComputer());
    // Builds the query's table, so it must precede the first distance_to_code.
    dc->set_query(query);
    const size_t code_size = index_.pq.code_size;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += dc->distance_to_code(codes + i * code_size);
    return sum;
  }

 private:
  faiss::IndexPQ index_;
};

}  // namespace

std::unique_ptr<FaissPq> FaissPq::Make(size_t subspaces, size_t subspace_size,
                                       const float* centroids) {
  return std::make_unique<FaissPqImpl>(subspaces, subspace_size, centroids);
}
#else
std::unique_ptr<FaissPq> FaissPq::Make(size_t, size_t, const float*) { return nullptr; }
#endif

}  // namespace norvane_bench
