# SPDX-License-Identifier: Apache-2.0
import numpy as np
import pytest

import norvane
from conftest import assert_same_bits

PAIRS = [
    (norvane.dot_product_f32, norvane.dot_product_f32_batch,
     lambda a, b: np.dot(a, b)),
    (norvane.euclidean_f32, norvane.euclidean_f32_batch,
     lambda a, b: np.sum((a - b) ** 2)),
    (norvane.cosine_f32, norvane.cosine_f32_batch,
     lambda a, b: np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b))),
]


@pytest.mark.parametrize("single, batch, reference", PAIRS,
                         ids=[p[0].__name__ for p in PAIRS])
class TestPairs:
    def test_matches_numpy_at_offsets(self, single, batch, reference, rng):
        a = rng.standard_normal(300).astype(np.float32)
        b = rng.standard_normal(200).astype(np.float32)
        for a_offset, b_offset, length in [(0, 0, 1), (3, 7, 17), (100, 0, 200), (299, 199, 1)]:
            got = single(a, b, length, a_offset=a_offset, b_offset=b_offset)
            want = reference(a[a_offset:a_offset + length].astype(np.float64),
                             b[b_offset:b_offset + length].astype(np.float64))
            assert got == pytest.approx(want, rel=1e-5, abs=1e-5)

    def test_row_offsets_of_a_matrix_are_its_rows(self, single, batch, reference, rng):
        matrix = rng.standard_normal((5, 33)).astype(np.float32)
        query = rng.standard_normal(33).astype(np.float32)
        for i in range(5):
            assert single(query, matrix, 33, b_offset=i * 33) == single(query, matrix[i])

    def test_batch_is_the_loop_of_singles(self, single, batch, reference, rng):
        for dim in (1, 7, 16, 100):
            matrix = rng.standard_normal((37, dim)).astype(np.float32)
            query = rng.standard_normal(dim).astype(np.float32)
            scores = batch(query, matrix)
            assert scores.dtype == np.float32 and scores.shape == (37,)
            assert_same_bits(scores, [single(query, row) for row in matrix])
            queries = rng.standard_normal((3, dim)).astype(np.float32)
            assert_same_bits(batch(queries, matrix), [batch(q, matrix) for q in queries])


def test_cosine_of_a_zero_vector_is_nan():
    zero = np.zeros(8, dtype=np.float32)
    assert np.isnan(norvane.cosine_f32(zero, np.ones(8, dtype=np.float32)))


IN_PLACE = [
    (norvane.add_in_place_f32, np.add),
    (norvane.sub_in_place_f32, np.subtract),
    (norvane.min_in_place_f32, lambda d, s: np.where(d < s, d, s)),
]


@pytest.mark.parametrize("kernel, reference", IN_PLACE, ids=[k.__name__ for k, _ in IN_PLACE])
def test_in_place_matches_numpy_bit_for_bit(kernel, reference, rng):
    dst = rng.standard_normal((3, 37)).astype(np.float32)
    src = rng.standard_normal(111).astype(np.float32)
    src[[2, 9]] = np.nan
    dst[0, 5] = -0.0
    src[5] = 0.0
    want = reference(dst.ravel(), src)
    assert kernel(dst, src) is None
    assert_same_bits(dst.ravel(), want)


def test_in_place_with_src_as_dst(rng):
    dst = rng.standard_normal(50).astype(np.float32)
    want = dst * np.float32(2)
    norvane.add_in_place_f32(dst, dst)
    assert_same_bits(dst, want)


@pytest.mark.parametrize("kernel, reference", [
    (norvane.add_scalar_in_place_f32, np.add),
    (norvane.sub_scalar_in_place_f32, np.subtract),
])
def test_scalar_in_place_rounds_the_value_to_float32(kernel, reference, rng):
    dst = rng.standard_normal(41).astype(np.float32)
    value = 0.1  # not a float32: the kernel adds float32(0.1)
    want = reference(dst, np.float32(value))
    kernel(dst, value)
    assert_same_bits(dst, want)


def test_max_f32(rng):
    values = rng.standard_normal(1000).astype(np.float32)
    assert norvane.max_f32(values) == values.max()
    assert norvane.max_f32(np.full(5, -np.inf, dtype=np.float32)) == -np.finfo(np.float32).max
