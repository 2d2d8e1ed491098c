# SPDX-License-Identifier: Apache-2.0
"""The raw C exports with NULL pointers and zero lengths, as docs/kernels.md's
safety contract states: nothing is read or written, and each kernel gives
its documented empty result. Run under the sanitized build too."""

import ctypes
import math
import struct

import pytest

import norvane  # noqa: F401  (loads libnorvane.so.0 into this process)

FLT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]


def loaded_library():
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if "libnorvane.so" in line)
    return ctypes.CDLL(path)


LIB = loaded_library()
P, S, I, Fl = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_float
NVQ = (4.0, 0.0, -1.0, 1.0)

# (export, argument types, result type, arguments, expected result)
EMPTY_CALLS = [
    ("dot_product_f32", [P, S, P, S, S], Fl, (None, 0, None, 0, 0), 0.0),
    ("euclidean_f32", [P, S, P, S, S], Fl, (None, 0, None, 0, 0), 0.0),
    ("cosine_f32", [P, S, P, S, S], Fl, (None, 0, None, 0, 0), math.nan),
    ("add_in_place_f32", [P, P, S], None, (None, None, 0), None),
    ("sub_in_place_f32", [P, P, S], None, (None, None, 0), None),
    ("min_in_place_f32", [P, P, S], None, (None, None, 0), None),
    ("add_scalar_in_place_f32", [P, Fl, S], None, (None, 1.0, 0), None),
    ("sub_scalar_in_place_f32", [P, Fl, S], None, (None, 1.0, 0), None),
    ("max_f32", [P, S], Fl, (None, 0), -FLT_MAX),
    ("assemble_and_sum_f32", [P, I, P, I, S], Fl, (None, 16, None, 0, 0), 0.0),
    ("assemble_and_sum_pq_f32", [P, S, P, I, P, I, I], Fl, (None, 0, None, 0, None, 0, 16), 0.0),
    ("pq_decoded_cosine_similarity_f32", [P, I, S, I, P, P, Fl], Fl,
     (None, 0, 0, 16, None, None, 1.0), math.nan),
    ("calculate_partial_sums_dot_f32", [P, I, S, I, P, I, P], None,
     (None, 0, 4, 0, None, 0, None), None),
    ("calculate_partial_sums_euclidean_f32", [P, I, S, I, P, I, P], None,
     (None, 0, 4, 0, None, 0, None), None),
    ("calculate_partial_sums_self_magnitude_f32", [P, I, S, I, P], None,
     (None, 0, 4, 0, None), None),
    ("nvq_quantize_8bit", [P, S, Fl, Fl, Fl, Fl, P], None, (None, 0) + NVQ + (None,), None),
    ("nvq_loss", [P, S, Fl, Fl, Fl, Fl, I], Fl, (None, 0) + NVQ + (8,), 0.0),
    ("nvq_uniform_loss", [P, S, Fl, Fl, I], Fl, (None, 0, -1.0, 1.0, 8), 0.0),
    ("nvq_square_l2_distance_8bit", [P, P, S, Fl, Fl, Fl, Fl], Fl, (None, None, 0) + NVQ, 0.0),
    ("nvq_dot_product_8bit", [P, P, S, Fl, Fl, Fl, Fl], Fl, (None, None, 0) + NVQ, 0.0),
    ("nvq_cosine_8bit_packed", [P, P, S, Fl, Fl, Fl, Fl, P], ctypes.c_int64,
     (None, None, 0) + NVQ + (None,), 0),
    ("nvq_shuffle_query_in_place_8bit", [P, S], None, (None, 0), None),
]


@pytest.mark.parametrize("name, argtypes, restype, args, expected", EMPTY_CALLS,
                         ids=[c[0] for c in EMPTY_CALLS])
def test_null_with_nothing_to_do(name, argtypes, restype, args, expected):
    function = getattr(LIB, name)
    function.argtypes, function.restype = argtypes, restype
    result = function(*args)
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(result)
    else:
        assert result == expected
        if isinstance(expected, float):
            assert math.copysign(1.0, result) == math.copysign(1.0, expected)


def test_a_zero_subspace_size_writes_a_row_of_zeros():
    """Not a no-op: the row is written, so the table must be there."""
    function = LIB.calculate_partial_sums_self_magnitude_f32
    function.argtypes, function.restype = [P, I, S, I, P], None
    table = (ctypes.c_float * 8)(*([7.0] * 8))
    function(None, 1, 0, 4, table)
    assert list(table) == [7.0] * 4 + [0.0] * 4
