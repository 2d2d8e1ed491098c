# SPDX-License-Identifier: Apache-2.0
"""Property: every batch form gives the bits of the loop of single calls."""

import numpy as np
from hypothesis import given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import norvane as nv
from conftest import assert_same_bits

F = np.float32

# Ordinary values most of the time, and now and then the ones whose bits
# a careless loop changes: signed zeros, infinities, NaN, subnormals.
special = st.sampled_from([float(F(x)) for x in (0.0, -0.0, np.inf, -np.inf, np.nan, 1e-45, -3.4e38)])
element = st.one_of(st.floats(-100, 100, width=32), special)


def float_matrix(rows, cols):
    return hnp.arrays(F, (rows, cols), elements=element)


dims = st.integers(1, 130)
rows = st.integers(1, 9)


@given(st.data(), rows, dims)
def test_float_batches(data, n, dim):
    query = data.draw(hnp.arrays(F, dim, elements=element), label="query")
    matrix = data.draw(float_matrix(n, dim), label="matrix")
    for batch, single in ((nv.dot_product_f32_batch, nv.dot_product_f32),
                          (nv.euclidean_f32_batch, nv.euclidean_f32),
                          (nv.cosine_f32_batch, nv.cosine_f32)):
        assert_same_bits(batch(query, matrix), [single(query, row) for row in matrix])


@given(st.data(), st.lists(st.integers(1, 20), min_size=1, max_size=6),
       st.integers(1, 256), rows)
def test_pq_batches(data, sizes, clusters, n):
    books = [data.draw(float_matrix(clusters, size), label="codebook") for size in sizes]
    query = data.draw(hnp.arrays(F, sum(sizes), elements=element), label="query")
    codes = data.draw(hnp.arrays(np.uint8, (n, len(sizes)),
                                 elements=st.integers(0, clusters - 1)), label="codes")
    offsets = np.cumsum([0] + sizes[:-1])
    tables = {}
    for name, batch, single in (
            ("dot", nv.calculate_partial_sums_dot_f32_batch, nv.calculate_partial_sums_dot_f32),
            ("euclidean", nv.calculate_partial_sums_euclidean_f32_batch,
             nv.calculate_partial_sums_euclidean_f32)):
        table = np.zeros((len(sizes), clusters), F)
        for m, book in enumerate(books):
            single(book, m, query, int(offsets[m]), table)
        tables[name] = batch(books, query)
        assert_same_bits(tables[name], table)
    magnitude = np.zeros((len(sizes), clusters), F)
    for m, book in enumerate(books):
        nv.calculate_partial_sums_self_magnitude_f32(book, m, magnitude)
    assert_same_bits(nv.calculate_partial_sums_self_magnitude_f32_batch(books), magnitude)
    assert_same_bits(nv.assemble_and_sum_f32_batch(tables["dot"], codes),
                     [nv.assemble_and_sum_f32(tables["dot"], row) for row in codes])
    query_magnitude = data.draw(st.floats(0, 1e4, width=32), label="query_magnitude")
    assert_same_bits(
        nv.pq_decoded_cosine_similarity_f32_batch(codes, tables["dot"], magnitude, query_magnitude),
        [nv.pq_decoded_cosine_similarity_f32(row, tables["dot"], magnitude, query_magnitude)
         for row in codes])


nonzero_growth = st.one_of(st.floats(-12, -0.25), st.floats(0.25, 12))


@st.composite
def nvq_parameters(draw, n):
    """Parameter rows inside the checked domain: the logistic's centre at
    most half a range below the range and at most its upper end, so with
    |growth_rate| <= 12 both ends' arguments stay within [-18, 12]."""
    result = []
    for _ in range(n):
        low = draw(st.floats(-50, 50))
        width = draw(st.floats(0.01, 100))
        centre = low / width + draw(st.floats(-0.5, 1))
        result.append([draw(nonzero_growth), centre, low, low + width])
    return np.array(result, F)


@given(st.data(), rows, st.integers(1, 200))
def test_nvq_batches(data, n, dim):
    values = data.draw(float_matrix(n, dim), label="values")
    parameters = data.draw(nvq_parameters(n), label="parameters")
    query = data.draw(hnp.arrays(F, dim, elements=element), label="query")
    centroid = data.draw(hnp.arrays(F, dim, elements=st.floats(-10, 10, width=32)),
                         label="centroid")
    codes = nv.nvq_quantize_8bit_batch(values, parameters)
    np.testing.assert_array_equal(
        codes, [nv.nvq_quantize_8bit(v, *p) for v, p in zip(values, parameters)])
    bits = data.draw(st.integers(1, 12), label="bits")
    # The losses take values inside their range only.
    inside = np.clip(np.nan_to_num(values, nan=0.0), parameters[:, 2:3], parameters[:, 3:4])
    assert_same_bits(nv.nvq_loss_batch(inside, parameters, bits),
                     [nv.nvq_loss(v, *p, bits) for v, p in zip(inside, parameters)])
    shuffled, shuffled_centroid = query.copy(), centroid.copy()
    nv.nvq_shuffle_query_in_place_8bit(shuffled)
    nv.nvq_shuffle_query_in_place_8bit(shuffled_centroid)
    assert_same_bits(nv.nvq_square_l2_distance_8bit_batch(query, codes, parameters),
                     [nv.nvq_square_l2_distance_8bit(shuffled, c, *p)
                      for c, p in zip(codes, parameters)])
    assert_same_bits(nv.nvq_dot_product_8bit_batch(query, codes, parameters),
                     [nv.nvq_dot_product_8bit(shuffled, c, *p) for c, p in zip(codes, parameters)])
    assert_same_bits(nv.nvq_cosine_8bit_packed_batch(query, codes, parameters, centroid),
                     [nv.nvq_unpack_cosine(nv.nvq_cosine_8bit_packed(shuffled, c, *p,
                                                                     shuffled_centroid))
                      for c, p in zip(codes, parameters)])


@given(st.data(), st.integers(1, 4), st.integers(1, 60), st.booleans())
def test_top_k_is_a_stable_sort(data, n, count, largest):
    scores = data.draw(float_matrix(n, count), label="scores")
    k = data.draw(st.integers(1, count), label="k")
    values, indices = nv.top_k(scores, k, largest=largest)
    for row, got_indices, got_values in zip(scores, indices, values):
        # NaN last, ties by index: a stable sort on (is NaN, score) gives it.
        key = np.where(np.isnan(row), np.inf, -row if largest else row)
        order = np.lexsort((np.arange(count), key, np.isnan(row)))[:k]
        np.testing.assert_array_equal(got_indices, order)
        assert_same_bits(got_values, row[order])
