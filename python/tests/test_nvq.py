# SPDX-License-Identifier: Apache-2.0
import numpy as np
import pytest

import norvane as nv
from conftest import assert_same_bits
from nvq_reference import Transfer

F = np.float32
# Lengths below one shuffle block of every kernel set, across blocks, and odd.
DIMS = (5, 16, 63, 64, 100, 257)


def random_rows(rng, rows, dim):
    """Rows with their own scale and offset, and fitted parameters."""
    scale = rng.uniform(0.1, 10.0, size=(rows, 1))
    shift = rng.uniform(-5.0, 5.0, size=(rows, 1))
    vectors = (rng.standard_normal((rows, dim)) * scale + shift).astype(F)
    return vectors, nv.nvq_fit_parameters(vectors)


def test_worked_codes_for_either_sign_of_growth():
    values = np.array([-1.0, -0.5, 0.5, 1.0], F)
    for growth in (4.0, -4.0):
        np.testing.assert_array_equal(nv.nvq_quantize_8bit(values, growth, 0.0, -1.0, 1.0),
                                      [0, 57, 198, 255])


def test_out_of_range_and_nan_codes():
    """Far outside the range the kernel's own clamp no longer holds (its
    logistic argument leaves the domain), so the values are clamped first."""
    values = np.array([-3.0, 3.0, np.nan, -np.inf, np.inf, -100.0, -2.0, 2.0, 100.0, -1e30], F)
    expected = [0, 255, 0, 0, 255, 0, 0, 255, 255, 0]
    for growth in (4.0, -4.0):
        np.testing.assert_array_equal(nv.nvq_quantize_8bit(values, growth, 0.0, -1.0, 1.0),
                                      expected)
        parameters = np.array([[growth, 0.0, -1.0, 1.0]], F)
        np.testing.assert_array_equal(nv.nvq_quantize_8bit_batch(values[None], parameters)[0],
                                      expected)


def test_codes_written_into_a_given_array():
    codes = np.full((2, 3), 7, np.uint8)
    result = nv.nvq_quantize_8bit(np.full((2, 3), 1.0, F), 4.0, 0.0, -1.0, 1.0, codes=codes)
    assert result is codes and (codes == 255).all()


@pytest.mark.parametrize("dim", DIMS)
def test_encoding_matches_the_reference_within_one_code(dim, rng):
    vectors, parameters = random_rows(rng, 20, dim)
    for row, p in zip(vectors, parameters):
        codes = nv.nvq_quantize_8bit(row, *p)
        expected = Transfer(*p).encode(row)
        difference = np.abs(codes.astype(int) - expected)
        assert difference.max() <= 1
        assert (difference != 0).mean() <= 0.02


@pytest.mark.parametrize("dim", DIMS)
def test_scores_match_decoded_values(dim, rng):
    vectors, parameters = random_rows(rng, 8, dim)
    query = rng.standard_normal(dim).astype(F)
    centroid = rng.standard_normal(dim).astype(F)
    shuffled_query = query.copy()
    nv.nvq_shuffle_query_in_place_8bit(shuffled_query)
    shuffled_centroid = centroid.copy()
    nv.nvq_shuffle_query_in_place_8bit(shuffled_centroid)
    q = query.astype(np.float64)
    for row, p in zip(vectors, parameters):
        codes = nv.nvq_quantize_8bit(row, *p)
        decoded = Transfer(*p).decode(codes).astype(np.float64)
        distance = nv.nvq_square_l2_distance_8bit(shuffled_query, codes, *p)
        assert distance == pytest.approx(np.sum((q - decoded) ** 2), rel=1e-4)
        dot = nv.nvq_dot_product_8bit(shuffled_query, codes, *p)
        assert dot == pytest.approx(q @ decoded, rel=1e-4, abs=1e-3 * np.abs(q) @ np.abs(decoded))
        packed = nv.nvq_cosine_8bit_packed(shuffled_query, codes, *p, shuffled_centroid)
        y = decoded + centroid
        cos_dot, cos_norm = nv.nvq_unpack_cosine(packed)
        assert cos_dot == pytest.approx(y @ q, rel=1e-4, abs=1e-3 * np.abs(y) @ np.abs(q))
        assert cos_norm == pytest.approx(y @ y, rel=1e-4)


def test_reconstruction_error_is_small_against_the_range(rng):
    vectors, parameters = random_rows(rng, 30, 200)
    codes = nv.nvq_quantize_8bit_batch(vectors, parameters)
    for row, code_row, p in zip(vectors, codes, parameters):
        decoded = Transfer(*p).decode(code_row)
        # The coarsest step of a fitted curve is a few hundredths of the range.
        assert np.max(np.abs(decoded - row)) <= 0.05 * (p[3] - p[2])


def test_losses():
    assert nv.nvq_uniform_loss(np.array([0.2, 0.7], F), 0.0, 1.0, bits=1) == pytest.approx(0.13)
    assert nv.nvq_uniform_loss(np.array([0.5], F), 0.0, 1.0, bits=1) == pytest.approx(0.25)
    assert nv.nvq_loss(np.array([-1.0, 1.0], F), 4.0, 0.0, -1.0, 1.0, bits=8) == 0.0
    values = np.array([-1.0, -0.5, 0.5, 1.0], F)
    assert nv.nvq_loss(values, 4.0, 0.0, -1.0, 1.0, bits=2) == pytest.approx(0.090, abs=5e-4)


def test_loss_at_8_bits_is_the_encoding_error(rng):
    vectors, parameters = random_rows(rng, 10, 300)
    for row, p in zip(vectors, parameters):
        decoded = Transfer(*p).decode(nv.nvq_quantize_8bit(row, *p)).astype(np.float64)
        assert nv.nvq_loss(row, *p) == pytest.approx(np.sum((row - decoded) ** 2), rel=0.05)


def test_fitted_parameters(rng):
    vectors, parameters = random_rows(rng, 25, 50)
    vectors[3] = 2.5  # a constant row still decodes to its value
    parameters = nv.nvq_fit_parameters(vectors)
    assert parameters.dtype == F and parameters.shape == (25, 4)
    np.testing.assert_array_equal(parameters[:, 2], vectors.min(axis=1))
    np.testing.assert_array_equal(np.delete(parameters[:, 3], 3), np.delete(vectors.max(axis=1), 3))
    for rate in nv.NVQ_GROWTH_RATES:
        candidate = parameters.copy()
        candidate[:, 0] = rate
        assert (nv.nvq_loss_batch(vectors, parameters)
                <= nv.nvq_loss_batch(vectors, candidate)).all()
    decoded = Transfer(*parameters[3]).decode(nv.nvq_quantize_8bit(vectors[3], *parameters[3]))
    np.testing.assert_allclose(decoded, 2.5, rtol=1e-3)


@pytest.mark.parametrize("dim", DIMS)
def test_batches_are_the_loop_of_singles(dim, rng):
    vectors, parameters = random_rows(rng, 11, dim)
    query = rng.standard_normal(dim).astype(F)
    centroid = rng.standard_normal(dim).astype(F)
    original_query = query.copy()
    codes = nv.nvq_quantize_8bit_batch(vectors, parameters)
    np.testing.assert_array_equal(codes, [nv.nvq_quantize_8bit(v, *p)
                                          for v, p in zip(vectors, parameters)])
    assert_same_bits(nv.nvq_loss_batch(vectors, parameters, bits=5),
                     [nv.nvq_loss(v, *p, bits=5) for v, p in zip(vectors, parameters)])
    shuffled_query, shuffled_centroid = query.copy(), centroid.copy()
    nv.nvq_shuffle_query_in_place_8bit(shuffled_query)
    nv.nvq_shuffle_query_in_place_8bit(shuffled_centroid)
    for batch, single in ((nv.nvq_square_l2_distance_8bit_batch, nv.nvq_square_l2_distance_8bit),
                          (nv.nvq_dot_product_8bit_batch, nv.nvq_dot_product_8bit)):
        assert_same_bits(batch(query, codes, parameters),
                         [single(shuffled_query, c, *p) for c, p in zip(codes, parameters)])
    sums = nv.nvq_cosine_8bit_packed_batch(query, codes, parameters, centroid)
    assert sums.shape == (11, 2)
    assert_same_bits(sums, [nv.nvq_unpack_cosine(nv.nvq_cosine_8bit_packed(
        shuffled_query, c, *p, shuffled_centroid)) for c, p in zip(codes, parameters)])
    # The batch shuffled a private copy; the caller's query is as it was.
    assert_same_bits(query, original_query)


def test_query_shapes(rng):
    """A 2-D shuffle is one shuffle per row; a (1, dim) query scores as the
    1-D one and keeps its leading axis."""
    vectors, parameters = random_rows(rng, 6, 37)
    codes = nv.nvq_quantize_8bit_batch(vectors, parameters)
    queries = rng.standard_normal((3, 37)).astype(F)
    together = queries.copy()
    nv.nvq_shuffle_query_in_place_8bit(together)
    for row, query in zip(together, queries):
        alone = query.copy()
        nv.nvq_shuffle_query_in_place_8bit(alone)
        assert_same_bits(row, alone)
    for batch in (nv.nvq_dot_product_8bit_batch, nv.nvq_square_l2_distance_8bit_batch):
        assert_same_bits(batch(queries[:1], codes, parameters),
                         batch(queries[0], codes, parameters)[None])
    assert_same_bits(nv.nvq_cosine_8bit_packed_batch(queries[:1], codes, parameters, queries[1]),
                     nv.nvq_cosine_8bit_packed_batch(queries[0], codes, parameters,
                                                     queries[1])[None])
