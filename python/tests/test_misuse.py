# SPDX-License-Identifier: Apache-2.0
"""Every misuse raises TypeError or ValueError naming the argument, before a
kernel can read or write outside an array."""

import subprocess
import sys

import numpy as np
import pytest

import norvane as nv
from conftest import SANITIZED

F = np.float32
DIM = 12
K = 16  # cluster_count
M = 3   # subspaces


def f32(*shape):
    return np.arange(np.prod(shape), dtype=F).reshape(shape) / 7


def u8(*shape, value=1):
    return np.full(shape, value, dtype=np.uint8)


def read_only(array):
    array.flags.writeable = False
    return array


VEC = f32(DIM)
MAT = f32(5, DIM)
CODEBOOK = f32(K, 4)
BOOKS = f32(M, K, 4)
TABLE = f32(M, K)
PAIRS = f32(M, K * (K + 1) // 2)
CODES = u8(M)
CODE_MATRIX = u8(6, M)
PARAMS = np.tile(np.array([4.0, 0.0, -1.0, 1.0], F), (5, 1))
NVQ_CODES = u8(5, DIM)
NVQ = (4.0, 0.0, -1.0, 1.0)

# (id, call, exception, message pattern)
CASES = [
    # dtype: refused, never converted
    ("dot float64", lambda: nv.dot_product_f32(VEC.astype(np.float64), VEC),
     TypeError, r"^a: expected dtype float32, got float64"),
    ("dot big-endian", lambda: nv.dot_product_f32(VEC, VEC.astype(">f4")),
     TypeError, r"^b: expected dtype float32"),
    ("dot list", lambda: nv.dot_product_f32([1.0, 2.0], VEC[:2]),
     TypeError, r"^a: expected a numpy.ndarray of float32, got list"),
    ("batch int32 matrix", lambda: nv.euclidean_f32_batch(VEC, MAT.astype(np.int32)),
     TypeError, r"^matrix: expected dtype float32"),
    ("codes as int64", lambda: nv.assemble_and_sum_f32(TABLE, CODES.astype(np.int64)),
     TypeError, r"^codes: expected dtype uint8"),
    ("codes as float32", lambda: nv.nvq_square_l2_distance_8bit(VEC, VEC, *NVQ),
     TypeError, r"^codes: expected dtype uint8"),
    ("scalar as str", lambda: nv.add_scalar_in_place_f32(VEC.copy(), "1"),
     TypeError, r"^value: expected a real number"),
    ("offset as float", lambda: nv.dot_product_f32(VEC, VEC, 2, a_offset=1.0),
     TypeError, r"^a_offset: expected an integer"),
    ("codebooks not arrays", lambda: nv.calculate_partial_sums_dot_f32_batch("abc", VEC),
     TypeError, r"^codebooks: expected a 3-D float32 array or a sequence"),
    # layout
    ("dot strided", lambda: nv.dot_product_f32(f32(2 * DIM)[::2], VEC),
     ValueError, r"^a: expected a C-contiguous array"),
    ("batch Fortran matrix", lambda: nv.dot_product_f32_batch(f32(5), np.asfortranarray(f32(5, 5))),
     ValueError, r"^matrix: expected a C-contiguous array"),
    ("unaligned", lambda: nv.max_f32(np.frombuffer(bytes(17), dtype=F, count=4, offset=1)),
     ValueError, r"^values: expected an aligned array"),
    ("read-only dst", lambda: nv.add_in_place_f32(read_only(VEC.copy()), VEC),
     ValueError, r"^dst: the array is read-only"),
    ("read-only table", lambda: nv.calculate_partial_sums_dot_f32(
        CODEBOOK, 0, VEC, 0, read_only(TABLE.copy())),
     ValueError, r"^partial_sums: the array is read-only"),
    ("partial overlap", lambda: (lambda b: nv.add_in_place_f32(b[1:], b[:-1]))(f32(9)),
     ValueError, r"^dst: shares memory with src"),
    ("codes over values", lambda: (lambda b: nv.nvq_quantize_8bit(
        b, *NVQ, codes=b.view(np.uint8)[:4]))(f32(4)),
     ValueError, r"^codes: shares memory with values"),
    # empty arrays
    ("empty a", lambda: nv.cosine_f32(np.zeros(0, F), VEC),
     ValueError, r"^a: expected a non-empty array, got shape \(0,\)"),
    ("empty matrix", lambda: nv.dot_product_f32_batch(VEC, np.zeros((0, DIM), F)),
     ValueError, r"^matrix: expected a non-empty array"),
    ("empty dst", lambda: nv.sub_scalar_in_place_f32(np.zeros(0, F), 1.0),
     ValueError, r"^dst: expected a non-empty array"),
    ("empty codes", lambda: nv.assemble_and_sum_f32(TABLE, np.zeros(0, np.uint8)),
     ValueError, r"^codes: expected a non-empty array"),
    ("empty values", lambda: nv.nvq_loss(np.zeros(0, F), *NVQ),
     ValueError, r"^values: expected a non-empty array"),
    ("empty codebooks", lambda: nv.calculate_partial_sums_self_magnitude_f32_batch([]),
     ValueError, r"^codebooks: expected at least one codebook"),
    ("empty scores", lambda: nv.top_k(np.zeros(0, F), 1),
     ValueError, r"^scores: expected a non-empty array"),
    # offsets and lengths
    ("negative offset", lambda: nv.dot_product_f32(VEC, VEC, 2, b_offset=-1),
     ValueError, r"^b_offset: expected a non-negative integer, got -1"),
    ("offset at end", lambda: nv.euclidean_f32(VEC, VEC, 1, a_offset=DIM),
     ValueError, r"^a_offset: 12 is past the last element of a \(12 elements\)"),
    ("huge offset", lambda: nv.euclidean_f32(VEC, VEC, 1, a_offset=2**70),
     ValueError, r"^a_offset: \d+ is too large"),
    ("length past end", lambda: nv.cosine_f32(VEC, VEC, 5, a_offset=8),
     ValueError, r"^length: 5 elements from a_offset 8 run past the end of a"),
    ("zero length", lambda: nv.dot_product_f32(VEC, VEC, 0),
     ValueError, r"^length: expected at least 1, got 0"),
    ("mismatched rests", lambda: nv.dot_product_f32(VEC, VEC[:5]),
     ValueError, r"^length: a has 12 elements from a_offset and b has 5"),
    ("src shorter", lambda: nv.min_in_place_f32(VEC.copy(), VEC[:3]),
     ValueError, r"^src: expected 12 elements like dst, got 3"),
    ("batch width", lambda: nv.cosine_f32_batch(VEC[:5], MAT),
     ValueError, r"^matrix: expected 5 along axis 1 \(the length of query\)"),
    ("batch 1-D matrix", lambda: nv.cosine_f32_batch(VEC, VEC),
     ValueError, r"^matrix: expected a 2-D array, got shape \(12,\)"),
    ("query slice past end", lambda: nv.calculate_partial_sums_euclidean_f32(
        CODEBOOK, 0, VEC, 9, TABLE.copy()),
     ValueError, r"^the subspace size \(the columns of codebook\): 4 elements from "
                 r"query_offset 9 run past the end of query"),
    ("row past table", lambda: nv.calculate_partial_sums_self_magnitude_f32(
        CODEBOOK, M, TABLE.copy()),
     ValueError, r"^subspace_index: 3 is not a row of partial_sums \(3 rows\)"),
    ("codes past end", lambda: nv.assemble_and_sum_f32(TABLE, CODES, codes_offset=1),
     ValueError, r"^subspace_count: 3 elements from codes_offset 1 run past the end of codes"),
    ("more subspaces than rows", lambda: nv.assemble_and_sum_f32(TABLE, u8(9), subspace_count=4),
     ValueError, r"^subspace_count: 4 exceeds the 3 rows of partial_sums"),
    ("pair codes_b offset", lambda: nv.assemble_and_sum_pq_f32(
        PAIRS, CODES, CODES, K, codes_b_offset=-2),
     ValueError, r"^codes_b_offset: expected a non-negative integer"),
    ("cosine offset", lambda: nv.pq_decoded_cosine_similarity_f32(
        CODES, TABLE, TABLE, 1.0, codes_offset=3),
     ValueError, r"^codes_offset: 3 is past the last element of codes"),
    ("nvq lengths", lambda: nv.nvq_dot_product_8bit(VEC, u8(DIM - 1), *NVQ),
     ValueError, r"^codes: expected 12 elements like query, got 11"),
    ("nvq centroid", lambda: nv.nvq_cosine_8bit_packed(VEC, u8(DIM), *NVQ, VEC[:4]),
     ValueError, r"^centroid: expected 12 elements like query, got 4"),
    ("nvq out codes", lambda: nv.nvq_quantize_8bit(VEC, *NVQ, codes=u8(DIM + 1)),
     ValueError, r"^codes: expected 12 elements like values, got 13"),
    ("nvq batch query", lambda: nv.nvq_square_l2_distance_8bit_batch(VEC[:4], NVQ_CODES, PARAMS),
     ValueError, r"^query: expected 12 elements, the columns of codes, got 4"),
    ("nvq batch centroid", lambda: nv.nvq_cosine_8bit_packed_batch(
        VEC, NVQ_CODES, PARAMS, VEC[:3]),
     ValueError, r"^centroid: expected 12 elements"),
    # code bytes against cluster_count
    ("code byte too large", lambda: nv.assemble_and_sum_f32(TABLE, np.array([1, 16, 0], np.uint8)),
     ValueError, r"^codes: byte 16 at index 1 is not below cluster_count 16"),
    ("code byte at offset", lambda: nv.assemble_and_sum_f32(
        TABLE, np.array([200, 1, 2, 255], np.uint8), codes_offset=1),
     ValueError, r"^codes: byte 255 at index 3 is not below cluster_count 16"),
    ("matrix code byte", lambda: nv.assemble_and_sum_f32_batch(
        TABLE, np.where(np.arange(18).reshape(6, 3) == 13, 99, 1).astype(np.uint8)),
     ValueError, r"^codes: byte 99 at \[4, 1\] is not below cluster_count 16"),
    ("pair code byte", lambda: nv.assemble_and_sum_pq_f32(
        PAIRS, CODES, np.array([0, 0, 16], np.uint8), K),
     ValueError, r"^codes_b: byte 16 at index 2 is not below cluster_count 16"),
    ("cosine code byte", lambda: nv.pq_decoded_cosine_similarity_f32(
        np.array([17, 0, 0], np.uint8), TABLE, TABLE, 1.0),
     ValueError, r"^codes: byte 17 at index 0 is not below cluster_count 16"),
    ("cosine matrix code byte", lambda: nv.pq_decoded_cosine_similarity_f32_batch(
        u8(2, M, value=20), TABLE, TABLE, 1.0),
     ValueError, r"^codes: byte 20 at \[0, 0\] is not below cluster_count 16"),
    # table shapes against the counts
    ("table columns", lambda: nv.calculate_partial_sums_dot_f32(CODEBOOK, 0, VEC, 0, f32(M, K + 1)),
     ValueError, r"^partial_sums: expected 16 along axis 1 \(cluster_count"),
    ("flat table", lambda: nv.assemble_and_sum_f32(TABLE.ravel(), CODES),
     ValueError, r"^partial_sums: expected a 2-D array, got shape \(48,\)"),
    ("code matrix width", lambda: nv.assemble_and_sum_f32_batch(TABLE, u8(6, M + 1)),
     ValueError, r"^codes: expected 3 along axis 1 \(one byte per row of partial_sums\)"),
    ("pair table width", lambda: nv.assemble_and_sum_pq_f32(PAIRS, CODES, CODES, K - 1),
     ValueError, r"^pair_partial_sums: expected 120 along axis 1"),
    ("zero cluster_count", lambda: nv.assemble_and_sum_pq_f32(PAIRS, CODES, CODES, 0),
     ValueError, r"^cluster_count: expected 1 to 65535, got 0"),
    ("cosine tables differ", lambda: nv.pq_decoded_cosine_similarity_f32(CODES, TABLE, f32(M, 8), 1.0),
     ValueError, r"^magnitude_partial_sums: expected 16 along axis 1"),
    ("codebooks disagree", lambda: nv.calculate_partial_sums_dot_f32_batch(
        [f32(K, 4), f32(K - 1, 4)], f32(8)),
     ValueError, r"^codebooks\[1\]: expected 16 along axis 0"),
    ("query vs codebooks", lambda: nv.calculate_partial_sums_dot_f32_batch(BOOKS, VEC[:11]),
     ValueError, r"^query: expected 12 elements, the sum of the codebooks' subspace sizes, got 11"),
    ("2-D codebooks array", lambda: nv.calculate_partial_sums_self_magnitude_f32_batch(CODEBOOK),
     ValueError, r"^codebooks: expected a 3-D array"),
    ("nvq parameter columns", lambda: nv.nvq_quantize_8bit_batch(MAT, PARAMS[:, :3].copy()),
     ValueError, r"^parameters: expected 4 along axis 1 \(growth_rate, midpoint"),
    ("nvq parameter rows", lambda: nv.nvq_dot_product_8bit_batch(VEC, NVQ_CODES, PARAMS[:4]),
     ValueError, r"^parameters: expected 5 along axis 0 \(one row per row of codes\)"),
    # other values
    ("bits zero", lambda: nv.nvq_loss(VEC, *NVQ, bits=0),
     ValueError, r"^bits: expected 1 to 31, got 0"),
    ("bits 32", lambda: nv.nvq_uniform_loss(VEC, 0.0, 1.0, bits=32),
     ValueError, r"^bits: expected 1 to 31, got 32"),
    ("batch bits", lambda: nv.nvq_loss_batch(MAT, PARAMS, bits=-1),
     ValueError, r"^bits: expected a non-negative integer"),
    ("k too large", lambda: nv.top_k(VEC, DIM + 1),
     ValueError, r"^k: expected 1 to 12 \(the scores per row\), got 13"),
    ("k zero", lambda: nv.top_k(MAT, 0),
     ValueError, r"^k: expected 1 to 12"),
    ("3-D scores", lambda: nv.top_k(f32(2, 2, 3), 1),
     ValueError, r"^scores: expected a 1-D or 2-D array"),
    # NVQ parameters outside the transfer's domain, for every kind of call
    ("growth zero", lambda: nv.nvq_quantize_8bit(VEC, 0.0, 0.0, -1.0, 1.0),
     ValueError, r"^NVQ parameters .*: \|growth_rate\| must be at least 1/64"),
    ("growth tiny", lambda: nv.nvq_loss(VEC, 1e-6, 0.0, -1.0, 1.0),
     ValueError, r"\|growth_rate\| must be at least 1/64"),
    ("growth NaN", lambda: nv.nvq_dot_product_8bit(VEC, u8(DIM), np.nan, 0.0, -1.0, 1.0),
     ValueError, r"growth_rate and midpoint must be finite"),
    ("growth inf", lambda: nv.nvq_square_l2_distance_8bit(VEC, u8(DIM), -np.inf, 0.0, -1.0, 1.0),
     ValueError, r"growth_rate and midpoint must be finite"),
    ("growth 300", lambda: nv.nvq_quantize_8bit(VEC, 300.0, 0.0, -1.0, 1.0),
     ValueError, r"logistic argument .* must lie in \[-125, 23\]"),
    ("growth 60 above 23", lambda: nv.nvq_quantize_8bit(VEC, 60.0, 0.0, -1.0, 1.0),
     ValueError, r"logistic argument"),
    ("midpoint far off", lambda: nv.nvq_cosine_8bit_packed(VEC, u8(DIM), 4.0, 1e6, -1.0, 1.0, VEC),
     ValueError, r"logistic argument"),
    ("midpoint NaN", lambda: nv.nvq_quantize_8bit(VEC, 4.0, np.nan, -1.0, 1.0),
     ValueError, r"growth_rate and midpoint must be finite"),
    ("min NaN", lambda: nv.nvq_quantize_8bit(VEC, 4.0, 0.0, np.nan, 1.0),
     ValueError, r"min_value and max_value must be finite"),
    ("max inf", lambda: nv.nvq_loss(VEC, 4.0, 0.0, -1.0, np.inf),
     ValueError, r"min_value and max_value must be finite"),
    ("min equals max", lambda: nv.nvq_quantize_8bit(VEC, 4.0, 0.0, 1.0, 1.0),
     ValueError, r"min_value must be below max_value"),
    ("min above max", lambda: nv.nvq_quantize_8bit(VEC, 4.0, 0.0, 1.0, -1.0),
     ValueError, r"min_value must be below max_value"),
    ("range overflows", lambda: nv.nvq_quantize_8bit(VEC, 4.0, 0.0, -3e38, 3e38),
     ValueError, r"max_value - min_value overflows float32"),
    ("value rounds to inf", lambda: nv.nvq_quantize_8bit(VEC, 4.0, 0.0, -1.0, 1e300),
     ValueError, r"min_value and max_value must be finite"),
    ("batch row parameters", lambda: nv.nvq_quantize_8bit_batch(
        MAT, np.where(np.arange(20).reshape(5, 4) == 12, 0, PARAMS).astype(F)),
     ValueError, r"^parameters: row 3 \(0\.0+, .*\|growth_rate\| must be at least 1/64"),
    ("score batch parameters", lambda: nv.nvq_dot_product_8bit_batch(
        VEC, NVQ_CODES, np.where(np.arange(20).reshape(5, 4) == 3, np.nan, PARAMS).astype(F)),
     ValueError, r"^parameters: row 0 .*min_value and max_value must be finite"),
    ("cosine batch parameters", lambda: nv.nvq_cosine_8bit_packed_batch(
        VEC, NVQ_CODES, np.tile(np.array([4.0, 0.0, 1.0, 1.0], F), (5, 1)), VEC),
     ValueError, r"^parameters: row 0 .*min_value must be below max_value"),
    # the losses measure values inside their range
    ("loss value outside", lambda: nv.nvq_loss(np.array([0.5, 2.0], F), *NVQ),
     ValueError, r"^values: 2\.0+ at index 1 is not a finite value inside \[min_value"),
    ("loss NaN value", lambda: nv.nvq_uniform_loss(np.array([np.nan], F), -1.0, 1.0),
     ValueError, r"^values: nan at index 0"),
    ("loss batch value", lambda: nv.nvq_loss_batch(MAT, PARAMS),
     ValueError, r"^values: .* at \[0, 8\] is not a finite value inside"),
    ("uniform range", lambda: nv.nvq_uniform_loss(VEC, 1.0, 1.0),
     ValueError, r"^range \(1\.0+, 1\.0+\): min_value must be below max_value"),
    # NVQ helpers
    ("fit float64", lambda: nv.nvq_fit_parameters(MAT.astype(np.float64)),
     TypeError, r"^vectors: expected dtype float32, got float64"),
    ("fit list", lambda: nv.nvq_fit_parameters([[1.0, 2.0]]),
     TypeError, r"^vectors: expected a numpy.ndarray"),
    ("fit NaN row", lambda: nv.nvq_fit_parameters(np.where(MAT == MAT[2, 3], np.nan, MAT)),
     ValueError, r"^vectors: row 2 holds NaN or infinity"),
    ("fit inf row", lambda: nv.nvq_fit_parameters(np.where(MAT == MAT[4, 0], -np.inf, MAT)),
     ValueError, r"^vectors: row 4 holds NaN or infinity"),
    ("fit 1-D", lambda: nv.nvq_fit_parameters(VEC),
     ValueError, r"^vectors: expected a non-empty 2-D array"),
    ("fit NaN candidate", lambda: nv.nvq_fit_parameters(MAT, growth_rates=(1.0, np.nan)),
     ValueError, r"^growth_rates: nan is not finite"),
    ("fit huge candidate", lambda: nv.nvq_fit_parameters(MAT, growth_rates=(1e9,)),
     ValueError, r"^growth_rates: 1000000000.0 is not finite with"),
    ("fit zero candidate", lambda: nv.nvq_fit_parameters(MAT, growth_rates=(0.0,)),
     ValueError, r"^growth_rates: 0.0"),
    ("fit no candidates", lambda: nv.nvq_fit_parameters(MAT, growth_rates=()),
     ValueError, r"^growth_rates: expected at least one candidate"),
    ("fit str candidates", lambda: nv.nvq_fit_parameters(MAT, growth_rates="12"),
     TypeError, r"^growth_rates: expected a sequence of real numbers"),
    ("unpack str", lambda: nv.nvq_unpack_cosine("1"),
     TypeError, r"^packed: expected an integer, got str"),
    ("unpack float", lambda: nv.nvq_unpack_cosine(1.5),
     TypeError, r"^packed: expected an integer, got float"),
    ("unpack bool", lambda: nv.nvq_unpack_cosine(True),
     TypeError, r"^packed: expected an integer, got bool"),
    ("unpack too large", lambda: nv.nvq_unpack_cosine(1 << 64),
     ValueError, r"^packed: \d+ is outside the signed 64-bit range"),
    ("shuffle 3-D", lambda: nv.nvq_shuffle_query_in_place_8bit(f32(2, 2, 4)),
     ValueError, r"^query: expected a 1-D query or a 2-D matrix of queries"),
    ("nvq batch two queries", lambda: nv.nvq_dot_product_8bit_batch(MAT[:2], NVQ_CODES, PARAMS),
     ValueError, r"^query: expected one query, 1-D or \(1, 12\), got shape \(2, 12\)"),
    # PQ helpers: strict dtypes, a positive chunk, finite inputs
    ("encode chunk -1", lambda: nv.pq_encode(MAT, BOOKS, chunk=-1),
     ValueError, r"^chunk: expected a positive integer, got -1"),
    ("encode chunk 0", lambda: nv.pq_encode(MAT, BOOKS, chunk=0),
     ValueError, r"^chunk: expected a positive integer, got 0"),
    ("encode chunk float", lambda: nv.pq_encode(MAT, BOOKS, chunk=2.0),
     TypeError, r"^chunk: expected an integer, got float"),
    ("encode float64", lambda: nv.pq_encode(MAT.astype(np.float64), BOOKS),
     TypeError, r"^vectors: expected dtype float32, got float64"),
    ("encode float64 codebook", lambda: nv.pq_encode(MAT, [b.astype(np.float64) for b in BOOKS]),
     TypeError, r"^codebooks\[0\]: expected dtype float32"),
    ("encode NaN", lambda: nv.pq_encode(np.where(MAT == MAT[1, 1], np.nan, MAT), BOOKS),
     ValueError, r"^vectors: NaN or infinity has no nearest centroid"),
    ("encode width", lambda: nv.pq_encode(MAT[:, :11].copy(), BOOKS),
     ValueError, r"^vectors: expected a non-empty \(rows, dim\) array"),
    ("pair table kind", lambda: nv.pq_pair_partial_sums(BOOKS, kind="ip"),
     ValueError, r"^kind: expected 'dot' or 'euclidean'"),
    ("float batch 3-D query", lambda: nv.dot_product_f32_batch(f32(2, 1, DIM), MAT),
     ValueError, r"^query: expected a 1-D query or a 2-D matrix of queries"),
]


@pytest.mark.parametrize("call, error, pattern", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_misuse_raises(call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()


def test_refused_input_is_left_alone():
    dst = VEC.copy()
    with pytest.raises(ValueError):
        nv.add_in_place_f32(dst, VEC[:5])
    np.testing.assert_array_equal(dst, VEC)
    table = np.full((M, K), 7.0, F)
    with pytest.raises(ValueError):
        nv.calculate_partial_sums_dot_f32(CODEBOOK, 0, VEC, 10, table)
    assert (table == 7.0).all()


@pytest.mark.parametrize("name", sorted(set(nv.__all__) - {"__version__", "NVQ_GROWTH_RATES"}))
def test_every_function_is_documented(name):
    assert (getattr(nv, name).__doc__ or "").strip()


RAW_OVERREAD = r"""
import ctypes, numpy as np, norvane
path = next(line.split()[-1] for line in open("/proc/self/maps") if "libnorvane.so" in line)
lib = ctypes.CDLL(path)
lib.euclidean_f32.restype = ctypes.c_float
lib.euclidean_f32.argtypes = [ctypes.c_void_p, ctypes.c_size_t] * 2 + [ctypes.c_size_t]
a = np.ones(8, np.float32)
print(lib.euclidean_f32(a.ctypes.data, 0, a.ctypes.data, 0, 4096))
"""


@pytest.mark.skipif(not SANITIZED, reason="only the sanitized build watches the kernels")
def test_the_sanitizer_sees_what_the_checks_prevent():
    """The same kernel called raw, past its array, is caught: so the clean
    run above means no checked call read out of bounds."""
    result = subprocess.run([sys.executable, "-c", RAW_OVERREAD], capture_output=True, text=True)
    assert result.returncode != 0
    assert "ERROR: AddressSanitizer" in result.stderr
    with pytest.raises(ValueError):
        nv.euclidean_f32(np.ones(8, F), np.ones(8, F), 4096)
