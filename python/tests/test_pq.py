# SPDX-License-Identifier: Apache-2.0
import numpy as np
import pytest

import norvane as nv
from conftest import assert_same_bits

F = np.float32
# (subspace sizes, cluster_count): grouped sizes 2, 4, 8, 16 with counts that
# leave a remainder, general sizes, and unequal subspaces.
SHAPES = [((2,) * 5, 7), ((4,) * 3, 5), ((8, 8), 256), ((16,) * 4, 33), ((3, 5, 1, 9), 16),
          ((49,) * 2, 64)]


def codebooks_for(rng, sizes, clusters):
    return [rng.standard_normal((clusters, size)).astype(F) for size in sizes]


def slices(sizes):
    bounds = np.cumsum((0,) + tuple(sizes))
    return [slice(a, b) for a, b in zip(bounds[:-1], bounds[1:])]


@pytest.mark.parametrize("sizes, clusters", SHAPES)
def test_tables_match_numpy_and_the_single_rows(sizes, clusters, rng):
    books = codebooks_for(rng, sizes, clusters)
    query = rng.standard_normal(sum(sizes)).astype(F)
    parts = slices(sizes)
    dot = nv.calculate_partial_sums_dot_f32_batch(books, query)
    euclidean = nv.calculate_partial_sums_euclidean_f32_batch(books, query)
    magnitude = nv.calculate_partial_sums_self_magnitude_f32_batch(books)
    for table in (dot, euclidean, magnitude):
        assert table.dtype == F and table.shape == (len(sizes), clusters)
    for m, (book, part) in enumerate(zip(books, parts)):
        b, q = book.astype(np.float64), query[part].astype(np.float64)
        np.testing.assert_allclose(dot[m], b @ q, rtol=1e-5, atol=1e-5)
        np.testing.assert_allclose(euclidean[m], ((b - q) ** 2).sum(axis=1), rtol=1e-5)
        np.testing.assert_allclose(magnitude[m], (b * b).sum(axis=1), rtol=1e-5)
    singles = {name: np.full((len(sizes), clusters), np.nan, F)
               for name in ("dot", "euclidean", "magnitude")}
    for m, (book, part) in enumerate(zip(books, parts)):
        nv.calculate_partial_sums_dot_f32(book, m, query, part.start, singles["dot"])
        nv.calculate_partial_sums_euclidean_f32(book, m, query, part.start, singles["euclidean"])
        nv.calculate_partial_sums_self_magnitude_f32(book, m, singles["magnitude"])
    assert_same_bits(dot, singles["dot"])
    assert_same_bits(euclidean, singles["euclidean"])
    assert_same_bits(magnitude, singles["magnitude"])


def test_a_3d_codebook_array_is_the_list_of_its_codebooks(rng):
    books = rng.standard_normal((6, 16, 4)).astype(F)
    query = rng.standard_normal(24).astype(F)
    assert_same_bits(nv.calculate_partial_sums_dot_f32_batch(books, query),
                     nv.calculate_partial_sums_dot_f32_batch(list(books), query))


def test_a_single_row_call_writes_only_its_row(rng):
    book = rng.standard_normal((8, 4)).astype(F)
    table = np.full((3, 8), 7.0, F)
    nv.calculate_partial_sums_dot_f32(book, 1, rng.standard_normal(10).astype(F), 6, table)
    assert (table[[0, 2]] == 7.0).all() and not (table[1] == 7.0).any()


@pytest.mark.parametrize("sizes, clusters", SHAPES)
def test_code_sums_match_numpy_and_the_batch(sizes, clusters, rng):
    books = codebooks_for(rng, sizes, clusters)
    query = rng.standard_normal(sum(sizes)).astype(F)
    codes = rng.integers(0, clusters, size=(40, len(sizes)), dtype=np.uint8)
    dot = nv.calculate_partial_sums_dot_f32_batch(books, query)
    magnitude = nv.calculate_partial_sums_self_magnitude_f32_batch(books)
    subspaces = np.arange(len(sizes))
    want = dot.astype(np.float64)[subspaces, codes].sum(axis=1)
    sums = nv.assemble_and_sum_f32_batch(dot, codes)
    np.testing.assert_allclose(sums, want, rtol=1e-5, atol=1e-5)
    assert_same_bits(sums, [nv.assemble_and_sum_f32(dot, row) for row in codes])
    # Offsets into one flat code array pick the same rows.
    flat = codes.ravel()
    assert_same_bits(sums[[0, 17, 39]], [nv.assemble_and_sum_f32(dot, flat, codes_offset=i * len(sizes))
                                         for i in (0, 17, 39)])
    cosines = nv.pq_decoded_cosine_similarity_f32_batch(codes, dot, magnitude, query @ query)
    m_sums = magnitude.astype(np.float64)[subspaces, codes].sum(axis=1)
    np.testing.assert_allclose(cosines, want / np.sqrt((query @ query) * m_sums), rtol=1e-4)
    assert_same_bits(cosines, [nv.pq_decoded_cosine_similarity_f32(row, dot, magnitude, query @ query)
                               for row in codes])


def test_decoded_values_score_like_the_float_kernels(rng):
    """A code's sums equal the float scores of the vector it decodes to."""
    books = codebooks_for(rng, (4,) * 8, 16)
    vectors = rng.standard_normal((50, 32)).astype(F)
    codes = nv.pq_encode(vectors, books)
    decoded = np.concatenate([book[codes[:, m]] for m, book in enumerate(books)], axis=1)
    query = rng.standard_normal(32).astype(F)
    np.testing.assert_allclose(
        nv.assemble_and_sum_f32_batch(nv.calculate_partial_sums_euclidean_f32_batch(books, query), codes),
        nv.euclidean_f32_batch(query, decoded), rtol=1e-4)
    np.testing.assert_allclose(
        nv.pq_decoded_cosine_similarity_f32_batch(
            codes, nv.calculate_partial_sums_dot_f32_batch(books, query),
            nv.calculate_partial_sums_self_magnitude_f32_batch(books), query @ query),
        nv.cosine_f32_batch(query, decoded), rtol=1e-4, atol=1e-6)


def test_encoding_picks_the_nearest_centroid(rng):
    books = codebooks_for(rng, (3, 5), 32)
    vectors = rng.standard_normal((200, 8)).astype(F)
    codes = nv.pq_encode(vectors, books, chunk=64)
    for m, part in enumerate(slices((3, 5))):
        distances = ((vectors[:, None, part] - books[m][None]) ** 2).sum(axis=2)
        chosen = distances[np.arange(200), codes[:, m]]
        np.testing.assert_allclose(chosen, distances.min(axis=1), rtol=1e-5, atol=1e-6)


@pytest.mark.parametrize("kind", ["dot", "euclidean"])
def test_pair_sums_score_two_codes(kind, rng):
    clusters = 6
    books = codebooks_for(rng, (2, 3, 4), clusters)
    pairs = nv.pq_pair_partial_sums(books, kind)
    assert pairs.shape == (3, clusters * (clusters + 1) // 2)
    a = np.array([0, 5, 3], np.uint8)
    b = np.array([5, 5, 1], np.uint8)
    decode = lambda code: np.concatenate([book[c] for book, c in zip(books, code)]).astype(np.float64)
    x, y = decode(a), decode(b)
    want = x @ y if kind == "dot" else np.sum((x - y) ** 2)
    got = nv.assemble_and_sum_pq_f32(pairs, a, b, clusters)
    assert got == pytest.approx(want, rel=1e-5)
    assert got == nv.assemble_and_sum_pq_f32(pairs, b, a, clusters)
    codes = np.concatenate([a, b])
    assert got == nv.assemble_and_sum_pq_f32(pairs, codes, codes, clusters, codes_b_offset=3)
