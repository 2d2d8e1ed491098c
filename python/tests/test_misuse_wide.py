# SPDX-License-Identifier: Apache-2.0
"""Wide misuse sweeps over every public call and every index method.

Each bad argument is swapped into an otherwise valid call: it must raise
TypeError, ValueError or IndexError (or, where it is valid after all, give
a result), never crash, and leave every array that was passed as input as
it was.
"""

import inspect
import os

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import norvane as nv

F = np.float32
ALLOWED = (TypeError, ValueError, IndexError)
DIM = 8
K = 16   # PQ clusters
M = 2    # PQ subspaces
ROWS = 5


def _data(*shape, seed=7):
    return np.random.default_rng(seed).uniform(-0.9, 0.9, shape).astype(F)


NVQ_ROW = (4.0, 0.0, -1.0, 1.0)


# ---- Every kernel function with one valid call -------------------------------
#
# kinds: "in" an array the call only reads, "out" an array it writes, "books"
# a 3-D codebook array, "index" a count/offset/length, "real" a scalar.

def _calls():
    """name -> (kwargs of a valid call, {argument: kind}). Fresh arrays."""
    vec, mat = _data(DIM), _data(ROWS, DIM)
    book, books = _data(K, DIM // M), _data(M, K, DIM // M)
    table = _data(M, K)
    pairs = _data(M, K * (K + 1) // 2)
    codes = np.array([3, K - 1], np.uint8)
    code_matrix = np.arange(ROWS * M, dtype=np.uint8).reshape(ROWS, M) % K
    params = np.tile(np.array(NVQ_ROW, F), (ROWS, 1))
    nvq_codes = np.arange(ROWS * DIM, dtype=np.uint8).reshape(ROWS, DIM)
    nvq = dict(growth_rate=4.0, midpoint=0.0, min_value=-1.0, max_value=1.0)
    nvq_kinds = dict.fromkeys(nvq, "real")
    pair = (dict(a=vec, b=vec.copy(), length=DIM, a_offset=0, b_offset=0),
            dict(a="in", b="in", length="index", a_offset="index", b_offset="index"))
    batch = (dict(query=vec, matrix=mat), dict(query="in", matrix="in"))
    in_place = (dict(dst=vec.copy(), src=vec), dict(dst="out", src="in"))
    scalar = (dict(dst=vec.copy(), value=0.5), dict(dst="out", value="real"))
    row = (dict(codebook=book, subspace_index=1, query=vec, query_offset=DIM // M,
                partial_sums=np.zeros((M, K), F)),
           dict(codebook="in", subspace_index="index", query="in", query_offset="index",
                partial_sums="out"))
    table_of = (dict(codebooks=books, query=vec), dict(codebooks="books", query="in"))
    score = (dict(query=vec, codes=nvq_codes[0].copy(), **nvq),
             dict(query="in", codes="in", **nvq_kinds))
    nvq_batch = (dict(query=vec, codes=nvq_codes, parameters=params),
                 dict(query="in", codes="in", parameters="in"))
    return {
        "dot_product_f32": pair, "euclidean_f32": pair, "cosine_f32": pair,
        "dot_product_f32_batch": batch, "euclidean_f32_batch": batch,
        "cosine_f32_batch": batch,
        "add_in_place_f32": in_place, "sub_in_place_f32": in_place,
        "min_in_place_f32": in_place,
        "add_scalar_in_place_f32": scalar, "sub_scalar_in_place_f32": scalar,
        "max_f32": (dict(values=vec), dict(values="in")),
        "calculate_partial_sums_dot_f32": row, "calculate_partial_sums_euclidean_f32": row,
        "calculate_partial_sums_self_magnitude_f32": (
            dict(codebook=book, subspace_index=1, partial_sums=np.zeros((M, K), F)),
            dict(codebook="in", subspace_index="index", partial_sums="out")),
        "calculate_partial_sums_dot_f32_batch": table_of,
        "calculate_partial_sums_euclidean_f32_batch": table_of,
        "calculate_partial_sums_self_magnitude_f32_batch": (dict(codebooks=books),
                                                            dict(codebooks="books")),
        "assemble_and_sum_f32": (
            dict(partial_sums=table, codes=codes, codes_offset=0, subspace_count=M),
            dict(partial_sums="in", codes="in", codes_offset="index", subspace_count="index")),
        "assemble_and_sum_f32_batch": (dict(partial_sums=table, codes=code_matrix),
                                       dict(partial_sums="in", codes="in")),
        "assemble_and_sum_pq_f32": (
            dict(pair_partial_sums=pairs, codes_a=codes, codes_b=codes[::-1].copy(),
                 cluster_count=K, codes_a_offset=0, codes_b_offset=0, subspace_count=M),
            dict(pair_partial_sums="in", codes_a="in", codes_b="in", cluster_count="index",
                 codes_a_offset="index", codes_b_offset="index", subspace_count="index")),
        "pq_decoded_cosine_similarity_f32": (
            dict(codes=codes, dot_partial_sums=table, magnitude_partial_sums=np.abs(table),
                 query_magnitude=2.0, codes_offset=0, subspace_count=M),
            dict(codes="in", dot_partial_sums="in", magnitude_partial_sums="in",
                 query_magnitude="real", codes_offset="index", subspace_count="index")),
        "pq_decoded_cosine_similarity_f32_batch": (
            dict(codes=code_matrix, dot_partial_sums=table,
                 magnitude_partial_sums=np.abs(table), query_magnitude=2.0),
            dict(codes="in", dot_partial_sums="in", magnitude_partial_sums="in",
                 query_magnitude="real")),
        "pq_encode": (dict(vectors=mat, codebooks=books, chunk=2),
                      dict(vectors="in", codebooks="books", chunk="index")),
        "pq_pair_partial_sums": (dict(codebooks=books), dict(codebooks="books")),
        "nvq_quantize_8bit": (dict(values=vec, codes=np.zeros(DIM, np.uint8), **nvq),
                              dict(values="in", codes="out", **nvq_kinds)),
        "nvq_loss": (dict(values=vec, bits=8, **nvq),
                     dict(values="in", bits="index", **nvq_kinds)),
        "nvq_uniform_loss": (dict(values=vec, min_value=-1.0, max_value=1.0, bits=8),
                             dict(values="in", min_value="real", max_value="real",
                                  bits="index")),
        "nvq_square_l2_distance_8bit": score, "nvq_dot_product_8bit": score,
        "nvq_cosine_8bit_packed": (
            dict(query=vec, codes=nvq_codes[0].copy(), centroid=vec.copy(), **nvq),
            dict(query="in", codes="in", centroid="in", **nvq_kinds)),
        "nvq_shuffle_query_in_place_8bit": (dict(query=vec.copy()), dict(query="out")),
        "nvq_quantize_8bit_batch": (dict(values=mat, parameters=params),
                                    dict(values="in", parameters="in")),
        "nvq_loss_batch": (dict(values=mat, parameters=params, bits=8),
                           dict(values="in", parameters="in", bits="index")),
        "nvq_square_l2_distance_8bit_batch": nvq_batch,
        "nvq_dot_product_8bit_batch": nvq_batch,
        "nvq_cosine_8bit_packed_batch": (
            dict(query=vec, codes=nvq_codes, parameters=params, centroid=vec.copy()),
            dict(query="in", codes="in", parameters="in", centroid="in")),
        "nvq_unpack_cosine": (dict(packed=1 << 40), dict(packed="index")),
        "nvq_fit_parameters": (dict(vectors=mat, bits=8), dict(vectors="in", bits="index")),
        "top_k": (dict(scores=vec, k=3), dict(scores="in", k="index")),
    }


CALLS = _calls()
INDEXES = {"IndexFlat", "IndexPQ", "IndexNVQ", "write_index", "read_index"}
NOT_CALLS = {"__version__", "NVQ_GROWTH_RATES", "active_isa", "max_isa_env"}


def test_the_sweep_covers_every_public_function():
    assert set(nv.__all__) - NOT_CALLS - INDEXES == set(CALLS)


def _distinct(array):
    """The elements of an array once each: a broadcast axis (stride 0) is
    kept one element wide, so a huge broadcast costs nothing to compare."""
    return array[tuple(slice(None) if stride else slice(0, 1) for stride in array.strides)]


def _snapshot(kwargs):
    return {name: _distinct(value).copy() for name, value in kwargs.items()
            if isinstance(value, np.ndarray)}


def _call(name, kwargs):
    return getattr(nv, name)(**kwargs)


def _assert_inputs_unchanged(before, kwargs, kinds, written=()):
    for name, copy in before.items():
        if kinds.get(name) == "out" and name in written:
            continue
        now = _distinct(kwargs[name])
        assert now.dtype == copy.dtype and now.shape == copy.shape, name
        assert now.tobytes() == copy.tobytes(), "%s was written" % name


def _outcome(name, kwargs, kinds):
    """Runs the call; returns the exception or None, and checks that no
    array it only reads (nor a refused output) was written."""
    before = _snapshot(kwargs)
    try:
        _call(name, kwargs)
    except ALLOWED as error:
        _assert_inputs_unchanged(before, kwargs, kinds)
        return error
    _assert_inputs_unchanged(before, kwargs, kinds,
                             written=[n for n, k in kinds.items() if k == "out"])
    return None


@pytest.mark.parametrize("name", sorted(CALLS))
def test_every_valid_call_works_and_reads_only_its_inputs(name):
    kwargs, kinds = _calls()[name]
    assert _outcome(name, kwargs, kinds) is None


# ---- Arrays ----------------------------------------------------------------

def _unaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    out = raw[1:].view(a.dtype).reshape(a.shape)
    out[...] = a
    return out


def _read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def _structured(a):
    out = np.zeros(a.shape, dtype=[("x", a.dtype)])
    out["x"] = a
    return out


# Variants of a valid array that a strict low-level call must refuse: the
# wrong kind of object or dtype with TypeError, a bad layout or size with
# ValueError.
REFUSED_ARRAYS = [
    ("float64", lambda a: a.astype(np.float64), TypeError),
    ("float16", lambda a: a.astype(np.float16), TypeError),
    ("int32", lambda a: a.astype(np.int32), TypeError),
    ("int8", lambda a: a.astype(np.int8), TypeError),
    ("bool", lambda a: a.astype(bool), TypeError),
    ("complex64", lambda a: a.astype(np.complex64), TypeError),
    ("object", lambda a: a.astype(object), TypeError),
    ("structured", _structured, TypeError),
    ("byte-swapped", lambda a: a.astype(a.dtype.newbyteorder()), TypeError),
    ("the other strict dtype", lambda a: np.zeros(a.shape, np.uint8 if a.dtype == F else F),
     TypeError),
    ("every other element", lambda a: np.repeat(a, 2, axis=-1)[..., ::2], ValueError),
    ("negative stride", lambda a: np.ascontiguousarray(a[..., ::-1])[..., ::-1], ValueError),
    ("Fortran order", lambda a: np.asfortranarray(np.stack([a, a], axis=-1)), ValueError),
    ("broadcast, stride 0", lambda a: np.broadcast_to(a.reshape(-1)[:1], a.shape), ValueError),
    ("huge broadcast", lambda a: np.broadcast_to(a.reshape(-1)[:1], (1 << 31,) + a.shape),
     ValueError),
    ("unaligned", _unaligned, ValueError),
    ("empty", lambda a: a.reshape(-1)[:0], ValueError),
    ("empty rows", lambda a: np.zeros((0,) + a.shape[1:], a.dtype), ValueError),
    ("list", lambda a: a.tolist(), TypeError),
    ("None", lambda a: None, TypeError),
    ("str", lambda a: "abc", TypeError),
    ("bytes of the array", lambda a: a.tobytes(), TypeError),
    ("memoryview", lambda a: memoryview(a), TypeError),
    ("numpy scalar", lambda a: a.reshape(-1)[0], TypeError),
    ("masked", lambda a: np.ma.masked_array(a, mask=np.ones(a.shape, bool)), TypeError),
]
# Variants that may be valid; they must not crash nor write an input.
MAYBE_ARRAYS = [
    ("0-d", lambda a: a.reshape(-1)[:1].reshape(()), None),
    ("one element", lambda a: a.reshape(-1)[:1].copy(), None),
    ("flattened", lambda a: a.reshape(-1).copy(), None),
    ("extra leading axis", lambda a: a[None].copy(), None),
    ("extra trailing axis", lambda a: a[..., None].copy(), None),
    ("transposed copy", lambda a: np.ascontiguousarray(a.T), None),
]


# Helpers written on numpy, which take any float32 layout.
NUMPY_HELPERS = {"pq_encode", "nvq_fit_parameters", "pq_pair_partial_sums"}
LAYOUTS = {"every other element", "negative stride", "Fortran order", "unaligned",
           "broadcast, stride 0"}


def _default(name, argument):
    parameter = inspect.signature(getattr(nv, name)).parameters[argument]
    return parameter.default


def _slots(*wanted):
    """(function, argument) for every argument of one of these kinds."""
    return [(name, argument) for name, (_, kinds) in sorted(CALLS.items())
            for argument, kind in kinds.items() if kind in wanted]


def _array_slots():
    return _slots("in", "out", "books")


@pytest.mark.parametrize("name, argument", list(_array_slots()))
def test_bad_arrays_are_refused(name, argument):
    """Strict calls take float32/uint8 ndarrays in C order, non-empty and
    aligned: every other array-like raises, and no input changes."""
    for label, make, expected in REFUSED_ARRAYS + MAYBE_ARRAYS:
        kwargs, kinds = _calls()[name]
        if name in NUMPY_HELPERS and label in LAYOUTS:
            continue  # numpy does the work: any float32 layout is fine
        if label == "None" and _default(name, argument) is None:
            continue  # an optional output
        if label in ("byte-swapped", "unaligned") and kwargs[argument].dtype.itemsize == 1:
            continue  # a byte has no byte order and is always aligned
        kwargs[argument] = make(kwargs[argument])
        error = _outcome(name, kwargs, kinds)
        if expected is not None:
            assert isinstance(error, expected), "%s(%s=%s) gave %r" % (
                name, argument, label, error)


@pytest.mark.parametrize("name", [n for n, (_, kinds) in sorted(CALLS.items())
                                  if "out" in kinds.values()])
def test_read_only_outputs_are_refused(name):
    kwargs, kinds = _calls()[name]
    for argument, kind in kinds.items():
        if kind == "out":
            kwargs[argument] = _read_only(kwargs[argument])
    error = _outcome(name, kwargs, kinds)
    assert isinstance(error, ValueError) and "read-only" in str(error)


def _alias_cases():
    """Outputs that share memory with an input of the same call."""
    def in_place(kernel):
        buffer = _data(2 * DIM)
        return lambda: kernel(buffer[1:DIM + 1], buffer[:DIM]), buffer

    def table_over(argument, kernel, **extra):
        table = _data(M, K)
        kwargs = dict(codebook=_data(K, DIM // M), subspace_index=0, partial_sums=table,
                      **extra)
        kwargs[argument] = table.reshape(K, M) if argument == "codebook" else table.reshape(-1)
        return lambda: kernel(**kwargs), table

    def codes_over_values():
        values = _data(DIM)
        return lambda: nv.nvq_quantize_8bit(values, *NVQ_ROW, codes=values.view(np.uint8)[:DIM]), \
            values

    cases = [("%s partial overlap" % k.__name__, in_place(k))
             for k in (nv.add_in_place_f32, nv.sub_in_place_f32, nv.min_in_place_f32)]
    cases += [
        ("dot table over its query", table_over(
            "query", nv.calculate_partial_sums_dot_f32, query_offset=0)),
        ("euclidean table over its codebook", table_over(
            "codebook", nv.calculate_partial_sums_euclidean_f32, query=_data(DIM),
            query_offset=0)),
        ("magnitude table over its codebook", table_over(
            "codebook", nv.calculate_partial_sums_self_magnitude_f32)),
        ("codes over values", codes_over_values()),
    ]
    return cases


@pytest.mark.parametrize("case", _alias_cases(), ids=lambda c: c[0])
def test_outputs_over_inputs_are_refused(case):
    _, (call, shared) = case
    before = shared.copy()
    with pytest.raises(ValueError, match="shares memory"):
        call()
    np.testing.assert_array_equal(shared, before)


def test_an_in_place_source_may_be_the_destination_itself():
    dst = _data(DIM)
    want = dst + dst
    nv.add_in_place_f32(dst, dst)
    np.testing.assert_array_equal(dst, want)


# ---- Integers and reals ------------------------------------------------------

HUGE = [1 << 63, 1 << 64, 1 << 70, np.uint64((1 << 64) - 1)]
BAD_INDEXES = HUGE + [-1, -(1 << 63), True, False, np.bool_(True), 1.0, np.float64(1),
               np.float32(2), "1", b"1", 1 + 0j, [1], np.array([1]), np.int8(-1),
               np.int64(-(1 << 62)), object()]


@pytest.mark.parametrize("name, argument", _slots("index"))
def test_bad_integers_are_refused(name, argument):
    """Offsets, lengths, counts, k and bits: only non-bool integers in
    range; a numpy integer gives the result of the same Python int."""
    kwargs, kinds = _calls()[name]
    want = _call(name, kwargs)
    for value in BAD_INDEXES:
        kwargs, kinds = _calls()[name]
        if name == "nvq_unpack_cosine" and isinstance(value, (int, np.integer)) \
                and not isinstance(value, (bool, np.bool_)) and -(1 << 63) <= value < (1 << 63):
            continue  # any signed 64-bit pattern unpacks
        if argument == "chunk" and any(value is huge for huge in HUGE):
            continue  # a chunk past the rows is all rows at once
        kwargs[argument] = value
        error = _outcome(name, kwargs, kinds)
        assert error is not None, "%s(%s=%r) was accepted" % (name, argument, value)
    kwargs, kinds = _calls()[name]
    kwargs[argument] = np.int64(kwargs[argument])
    got = _call(name, kwargs)
    if want is not None:
        np.testing.assert_array_equal(np.asarray(got), np.asarray(want))


BAD_REALS = ["1", b"1", None, True, np.bool_(False), 1j, [1.0], np.array([1.0, 2.0]),
             np.zeros((), F), object()]


@pytest.mark.parametrize("name, argument", _slots("real"))
def test_bad_reals_are_refused(name, argument):
    for value in BAD_REALS:
        kwargs, kinds = _calls()[name]
        kwargs[argument] = value
        assert isinstance(_outcome(name, kwargs, kinds), TypeError), (argument, value)


NVQ_PARAMETER_CALLS = sorted(n for n, (_, kinds) in CALLS.items() if "growth_rate" in kinds)
NON_FINITE = [np.nan, np.inf, -np.inf, 1e39, -1e300]


@pytest.mark.parametrize("name", NVQ_PARAMETER_CALLS)
def test_non_finite_nvq_parameters_are_refused(name):
    for argument in ("growth_rate", "midpoint", "min_value", "max_value"):
        for value in NON_FINITE:
            kwargs, kinds = _calls()[name]
            kwargs[argument] = value
            assert isinstance(_outcome(name, kwargs, kinds), ValueError), (argument, value)


def _with_value(a, where, value):
    a = a.copy()
    a.reshape(-1)[where] = value
    return a


# numpy's own overflow warnings (pq_encode on values near FLT_MAX) are expected.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("name, argument", [(n, a) for n, a in _array_slots()
                                            if CALLS[n][0][a].dtype == F])
def test_nan_and_inf_anywhere_never_crash(name, argument):
    """NaN, infinities and extremes in any float array: an error or a
    result, no crash, and inputs unchanged. In NVQ parameter rows they are
    always refused."""
    for value in (np.nan, np.inf, -np.inf, 3.4e38, -3.4e38, 1e-45):
        for where in (0, -1):
            kwargs, kinds = _calls()[name]
            kwargs[argument] = _with_value(kwargs[argument], where, value)
            error = _outcome(name, kwargs, kinds)
            if argument == "parameters" and not np.isfinite(value):
                assert isinstance(error, ValueError), (value, where)


def test_nan_ranks_last_and_values_pass_through():
    scores = np.array([np.nan, 2.0, -np.inf, 1.0], F)
    for largest, want in ((False, [2, 3, 1, 0]), (True, [1, 3, 2, 0])):
        values, indices = nv.top_k(scores, 4, largest=largest)
        np.testing.assert_array_equal(indices, want)
        np.testing.assert_array_equal(values, scores[want])
    assert np.isnan(nv.dot_product_f32(np.array([np.inf, 1], F), np.array([0, 1], F)))


@pytest.mark.parametrize("largest", ["False", "", 0, 1, None, np.array([True, False]), 2.0])
def test_top_k_largest_takes_only_a_bool(largest):
    with pytest.raises(TypeError, match="^largest"):
        nv.top_k(np.arange(4, dtype=F), 1, largest=largest)


def test_top_k_largest_takes_a_numpy_bool():
    values, _ = nv.top_k(np.arange(4, dtype=F), 1, largest=np.bool_(True))
    assert values[0] == 3.0


def _code_cases():
    """Every call that indexes a table with code bytes, with a byte equal
    to the cluster count and with 255."""
    table, pairs = _data(M, K), _data(M, K * (K + 1) // 2)
    for byte in (K, 255):
        code = np.array([0, byte], np.uint8)
        matrix = np.array([[0, 1], [2, byte]], np.uint8)
        yield "sum %d" % byte, lambda c=code: nv.assemble_and_sum_f32(table, c)
        yield "sum batch %d" % byte, lambda c=matrix: nv.assemble_and_sum_f32_batch(table, c)
        yield "pair a %d" % byte, lambda c=code: nv.assemble_and_sum_pq_f32(
            pairs, c, np.zeros(M, np.uint8), K)
        yield "pair b %d" % byte, lambda c=code: nv.assemble_and_sum_pq_f32(
            pairs, np.zeros(M, np.uint8), c, K)
        yield "cosine %d" % byte, lambda c=code: nv.pq_decoded_cosine_similarity_f32(
            c, table, table, 1.0)
        yield "cosine batch %d" % byte, lambda c=matrix: nv.pq_decoded_cosine_similarity_f32_batch(
            c, table, table, 1.0)


PQ_DOMAIN = list(_code_cases()) + [
    ("pair table of 257 centroids", lambda: nv.pq_pair_partial_sums(_data(1, 257, 2))),
    ("encode with 257 centroids", lambda: nv.pq_encode(_data(3, 2), _data(1, 257, 2))),
    ("pair cluster_count 65536", lambda: nv.assemble_and_sum_pq_f32(
        _data(1, 3), np.zeros(1, np.uint8), np.zeros(1, np.uint8), 1 << 16)),
    ("codebooks of two cluster counts", lambda: nv.pq_encode(
        _data(3, 4), [_data(K, 2), _data(K + 1, 2)])),
    # The nearest of [2e19, 2e19] is the zero centroid; float32 distances
    # overflow to inf - inf = NaN, which argmin took for centroid 1.
    ("encode past float32 distances", lambda: nv.pq_encode(
        np.array([[2e19, 2e19]], F), np.array([[[0, 0], [1e20, 1e20]]], F))),
    ("encode inf codebook", lambda: nv.pq_encode(
        _data(3, 4), _with_value(_data(M, K, 2), 4, np.inf))),
]


@pytest.mark.parametrize("case", PQ_DOMAIN, ids=lambda c: c[0])
def test_pq_values_out_of_domain(case):
    with pytest.raises(ValueError):
        case[1]()


# ---- Hypothesis: anything in any array slot ------------------------------------

DTYPES = [np.float32, np.float64, np.float16, np.uint8, np.int8, np.int64, np.bool_,
          np.complex64, ">f4"]


@st.composite
def any_array(draw, columns=None):
    """Any dtype and shape; with ``columns``, often rows of that width."""
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    shape = tuple(draw(st.lists(st.integers(0, 9), min_size=0, max_size=3)))
    if columns and draw(st.booleans()):
        shape = (draw(st.integers(0, 5)), columns)
    size = int(np.prod(shape))
    raw = draw(st.binary(min_size=size * dtype.itemsize, max_size=size * dtype.itemsize))
    array = np.frombuffer(raw, dtype=dtype).reshape(shape).copy()
    if array.ndim and draw(st.booleans()):
        array = array[..., ::draw(st.sampled_from([2, -1]))]
    return array


SLOTS = list(_array_slots())


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=150)
@given(slot=st.sampled_from(SLOTS), array=any_array())
def test_any_array_in_any_slot(slot, array):
    """Random bytes in a random dtype, shape and stride: an error or a
    result, never a crash or a write into an input."""
    name, argument = slot
    kwargs, kinds = _calls()[name]
    kwargs[argument] = array
    _outcome(name, kwargs, kinds)


# ---- Indexes -------------------------------------------------------------------

BASE = _data(40, DIM, seed=3)
# Multiples of 1/64, so that float16 holds them exactly.
QUERIES = (np.round(_data(4, DIM, seed=4) * 64) / 64).astype(F)


def _built(kind, metric="l2"):
    if kind == "flat":
        index = nv.IndexFlat(DIM, metric)
    elif kind == "pq":
        index = nv.IndexPQ(DIM, M, clusters=K, metric=metric)
        index.train(BASE, iterations=2)
    else:
        index = nv.IndexNVQ(DIM, metric)
    index.add(BASE)
    return index


KINDS = ["flat", "pq", "nvq"]

BAD_CONSTRUCTORS = [
    ("d 0", lambda: nv.IndexFlat(0), ValueError),
    ("d -1", lambda: nv.IndexNVQ(-1), ValueError),
    ("d bool", lambda: nv.IndexFlat(True), TypeError),
    ("d float", lambda: nv.IndexFlat(8.0), TypeError),
    ("d str", lambda: nv.IndexPQ("8", 2), TypeError),
    ("d None", lambda: nv.IndexNVQ(None), TypeError),
    ("d 2**64", lambda: nv.IndexFlat(1 << 64), ALLOWED),
    ("d 2**70", lambda: nv.IndexNVQ(1 << 70), ALLOWED),
    ("d numpy array", lambda: nv.IndexFlat(np.array([8])), TypeError),
    ("metric upper case", lambda: nv.IndexFlat(DIM, "L2"), ValueError),
    ("metric empty", lambda: nv.IndexNVQ(DIM, ""), ValueError),
    ("metric unknown", lambda: nv.IndexPQ(DIM, M, metric="euclidean"), ValueError),
    ("metric int", lambda: nv.IndexFlat(DIM, 0), TypeError),
    ("metric bytes", lambda: nv.IndexFlat(DIM, b"l2"), TypeError),
    ("metric None", lambda: nv.IndexNVQ(DIM, None), TypeError),
    ("metric list", lambda: nv.IndexPQ(DIM, M, metric=["l2"]), TypeError),
    ("M 0", lambda: nv.IndexPQ(DIM, 0), ValueError),
    ("M -2", lambda: nv.IndexPQ(DIM, -2), ValueError),
    ("M not dividing d", lambda: nv.IndexPQ(DIM, 3), ValueError),
    ("M above d", lambda: nv.IndexPQ(DIM, 2 * DIM), ValueError),
    ("M bool", lambda: nv.IndexPQ(DIM, True), TypeError),
    ("M float", lambda: nv.IndexPQ(DIM, 2.0), TypeError),
    ("clusters 0", lambda: nv.IndexPQ(DIM, M, clusters=0), ValueError),
    ("clusters 257", lambda: nv.IndexPQ(DIM, M, clusters=257), ValueError),
    ("clusters huge", lambda: nv.IndexPQ(DIM, M, clusters=1 << 40), ValueError),
    ("clusters bool", lambda: nv.IndexPQ(DIM, M, clusters=True), TypeError),
    ("clusters float", lambda: nv.IndexPQ(DIM, M, clusters=16.0), TypeError),
    ("d * clusters past 32 bits", lambda: nv.IndexPQ(1 << 31, 1), ValueError),
    ("from_array 1-D", lambda: nv.IndexFlat.from_array(_data(DIM)), ValueError),
    ("from_array no columns", lambda: nv.IndexFlat.from_array(np.zeros((3, 0), F)), ValueError),
    ("from_array 3-D", lambda: nv.IndexFlat.from_array(_data(2, 2, 2)), ValueError),
    ("from_array int", lambda: nv.IndexFlat.from_array(np.ones((2, 2), int)), TypeError),
    ("from_array metric", lambda: nv.IndexFlat.from_array(_data(2, 2), metric="dot"), ValueError),
    ("from_array str", lambda: nv.IndexFlat.from_array("xx"), TypeError),
]


@pytest.mark.parametrize("case", BAD_CONSTRUCTORS, ids=lambda c: c[0])
def test_bad_constructor_arguments(case):
    _, make, error = case
    with pytest.raises(error):
        make()


# Inputs of add/search that the index API converts (any real float, any
# order) and those it refuses.
CONVERTED = [
    ("float64", lambda x: x.astype(np.float64)),
    ("float16", lambda x: x.astype(np.float16)),
    ("Fortran", np.asfortranarray),
    ("negative stride", lambda x: x[::-1][::-1]),
    ("every other column", lambda x: np.repeat(x, 2, axis=1)[:, ::2]),
    ("read-only", _read_only),
    ("byte-swapped", lambda x: x.astype(">f4")),
    ("list of lists", lambda x: x.tolist()),
]
REFUSED_ROWS = [
    ("int", lambda x: x.astype(np.int64), TypeError),
    ("bool", lambda x: x > 0, TypeError),
    ("complex", lambda x: x.astype(np.complex64), TypeError),
    ("object", lambda x: x.astype(object), TypeError),
    ("structured", _structured, TypeError),
    ("str", lambda x: "x", TypeError),
    ("None", lambda x: None, TypeError),
    ("dict", lambda x: {0: x}, TypeError),
    ("ragged", lambda x: [[1.0, 2.0], [3.0]], TypeError),
    ("wrong d", lambda x: x[:, :-1].copy(), ValueError),
    ("3-D", lambda x: x[None], ValueError),
    ("0-d", lambda x: x[0, 0].reshape(()), ValueError),
    ("1-D wrong length", lambda x: x.reshape(-1), ValueError),
    # 32 TiB once converted: no index can hold it, and asking for it is no crash.
    ("masked", lambda x: np.ma.masked_array(x, mask=x > 0), TypeError),
    ("huge broadcast", lambda x: np.broadcast_to(x[0], (1 << 40, DIM)),
     (ValueError, MemoryError)),
]


@pytest.mark.parametrize("kind", KINDS)
def test_add_and_search_convert_real_floats_and_refuse_the_rest(kind):
    want_d, want_i = _built(kind).search(QUERIES, 5)
    for label, convert in CONVERTED:
        index = _built(kind)
        got = index.search(convert(QUERIES), 5)
        np.testing.assert_array_equal(got[1], want_i, err_msg=label)
        np.testing.assert_array_equal(got[0], want_d, err_msg=label)
    for label, refuse, error in REFUSED_ROWS:
        index = _built(kind)
        for method in (index.add, lambda x: index.search(x, 3)):
            x = refuse(QUERIES.copy())
            before = _distinct(x).copy() if isinstance(x, np.ndarray) else None
            with pytest.raises(error):
                method(x)
            if before is not None:
                assert _distinct(x).tobytes() == before.tobytes(), label
        assert index.ntotal == len(BASE), label


@pytest.mark.parametrize("kind", KINDS)
def test_add_converts_exactly_and_leaves_the_input_alone(kind):
    for label, convert in CONVERTED:
        x = convert(QUERIES)
        before = np.array(x, copy=True)
        index = _built(kind)
        index.add(x)
        assert index.ntotal == len(BASE) + len(QUERIES)
        np.testing.assert_array_equal(index.search(QUERIES, 1)[1][:, 0],
                                      len(BASE) + np.arange(len(QUERIES)), err_msg=label)
        np.testing.assert_array_equal(np.asarray(x), before, err_msg=label)
    index = _built(kind)
    index.add(np.zeros((0, DIM), F))
    assert index.ntotal == len(BASE)


@pytest.mark.parametrize("kind", ["pq", "nvq"])
def test_non_finite_vectors_are_refused_by_coding_indexes(kind):
    for value in (np.nan, np.inf, -np.inf):
        index = _built(kind)
        with pytest.raises(ValueError):
            index.add(_with_value(BASE, 5, value))
        assert index.ntotal == len(BASE)


@pytest.mark.parametrize("row", [[0.0, 1e-38], [0.0, 1e-45], [-1e-37, 0.0, 1e-37], [5e-38] * 3],
                         ids=["1e-38", "subnormal", "symmetric", "constant tiny"])
def test_nvq_holds_rows_of_tiny_range(row):
    """A finite row whose range would overflow growth / range in float32 is
    fitted like a constant one, not refused for parameters no one gave."""
    x = np.array([row], F)
    index = nv.IndexNVQ(len(row))
    index.add(x)
    np.testing.assert_allclose(index.reconstruct(0), x[0], rtol=0, atol=1e-6)
    assert index.search(x, 1)[1][0, 0] == 0


def test_flat_stores_and_ranks_nan_last():
    index = nv.IndexFlat(2)
    index.add(np.array([[np.nan, 0], [1, 1], [np.inf, 0]], F))
    distances, ids = index.search(np.zeros(2, F), 3)
    np.testing.assert_array_equal(ids, [[1, 2, 0]])
    assert distances[0, 1] == np.inf and np.isnan(distances[0, 2])


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=60)
@given(kind=st.sampled_from(KINDS), array=any_array(columns=DIM))
def test_any_array_added_or_searched(kind, array):
    """Random bytes in a random dtype, shape and stride: add and search
    raise or work, never write the array, and a refused add adds nothing."""
    index = _built(kind)
    before = array.copy()
    try:
        index.add(array)
    except ALLOWED:
        assert index.ntotal == len(BASE)
    try:
        index.search(array, 3)
    except ALLOWED:
        pass
    assert array.tobytes() == before.tobytes()


BAD_K = [(0, ValueError), (-1, ValueError), (1 << 40, ValueError), (1 << 70, ValueError),
         (True, TypeError), (2.0, TypeError), ("3", TypeError), (None, TypeError),
         (np.float32(3), TypeError), (np.array([3]), TypeError)]
BAD_THREADS = [(0, ValueError), (-4, ValueError), (1 << 40, ValueError), (1 << 70, ValueError),
               (True, TypeError), (np.bool_(True), TypeError), (2.5, TypeError), ("4", TypeError)]


@pytest.mark.parametrize("kind", KINDS)
def test_search_k_and_threads(kind):
    index = _built(kind)
    for k, error in BAD_K:
        with pytest.raises(error, match="^k"):
            index.search(QUERIES, k)
    for threads, error in BAD_THREADS:
        with pytest.raises(error, match="^threads"):
            index.search(QUERIES, 3, threads=threads)
    want = index.search(QUERIES, 3)
    got = index.search(QUERIES, np.int64(3), threads=np.int32(2))
    np.testing.assert_array_equal(got[1], want[1])
    distances, ids = index.search(QUERIES[0], len(BASE) + 2)
    assert ids.shape == (1, len(BASE) + 2) and (ids[0, -2:] == -1).all()


@pytest.mark.parametrize("kind", KINDS)
def test_reconstruct_ids(kind):
    index = _built(kind)
    for i, error in [(-1, IndexError), (len(BASE), IndexError), (1 << 70, IndexError),
                     (True, TypeError), (0.0, TypeError), ("0", TypeError), (None, TypeError),
                     (np.array([0]), TypeError)]:
        with pytest.raises(error):
            index.reconstruct(i)
    np.testing.assert_array_equal(index.reconstruct(np.int64(3)), index.reconstruct(3))


@pytest.mark.parametrize("metric", ["l2", "ip", "cosine"])
@pytest.mark.parametrize("kind", KINDS)
def test_an_empty_index_pads_every_result(kind, metric):
    if kind == "pq":
        index = nv.IndexPQ(DIM, M, clusters=K, metric=metric)
        index.set_codebooks(_data(M, K, DIM // M))
    else:
        index = nv.IndexFlat(DIM, metric) if kind == "flat" else nv.IndexNVQ(DIM, metric)
    distances, ids = index.search(QUERIES, 3)
    assert (ids == -1).all()
    assert (distances == (np.inf if metric == "l2" else -np.inf)).all()


PQ_MISUSE = [
    ("search untrained", lambda ix: ix.search(QUERIES, 1), ValueError),
    ("add untrained", lambda ix: ix.add(BASE), ValueError),
    ("train on too few rows", lambda ix: ix.train(BASE[:K - 1]), ValueError),
    ("train on NaN", lambda ix: ix.train(_with_value(BASE, 3, np.nan)), ValueError),
    ("train on inf", lambda ix: ix.train(_with_value(BASE, 3, -np.inf)), ValueError),
    ("train past float32 distances", lambda ix: ix.train(BASE * F(1e20)), ValueError),
    ("train wrong d", lambda ix: ix.train(BASE[:, :-2]), ValueError),
    ("train int", lambda ix: ix.train(BASE.astype(int)), TypeError),
    ("train 0 iterations", lambda ix: ix.train(BASE, iterations=0), ValueError),
    ("train bool iterations", lambda ix: ix.train(BASE, iterations=True), TypeError),
    ("train 0 points per centroid",
     lambda ix: ix.train(BASE, max_points_per_centroid=0), ValueError),
    ("train str seed", lambda ix: ix.train(BASE, seed="x"), ALLOWED),
    ("codebooks wrong M", lambda ix: ix.set_codebooks(_data(M + 1, K, DIM // M)), ValueError),
    ("codebooks wrong clusters", lambda ix: ix.set_codebooks(_data(M, K + 1, DIM // M)),
     ValueError),
    ("codebooks wrong width", lambda ix: ix.set_codebooks(_data(M, K, DIM)), ValueError),
    ("codebooks 2-D", lambda ix: ix.set_codebooks(_data(M * K, DIM // M)), ValueError),
    ("codebooks NaN", lambda ix: ix.set_codebooks(_with_value(_data(M, K, DIM // M), 7, np.nan)),
     ValueError),
    ("codebooks int", lambda ix: ix.set_codebooks(np.zeros((M, K, DIM // M), int)), TypeError),
    ("codebooks str", lambda ix: ix.set_codebooks("books"), TypeError),
]


@pytest.mark.parametrize("case", PQ_MISUSE, ids=lambda c: c[0])
def test_pq_misuse(case):
    _, call, error = case
    index = nv.IndexPQ(DIM, M, clusters=K)
    with pytest.raises(error):
        call(index)
    assert not index.is_trained and index.ntotal == 0


def test_pq_codebooks_are_fixed_once_codes_are_stored():
    index = _built("pq")
    books = index.codebooks
    with pytest.raises(ValueError):
        index.set_codebooks(books + 1)
    np.testing.assert_array_equal(index.codebooks, books)


@pytest.mark.parametrize("kind", KINDS)
def test_stored_arrays_are_read_only_views(kind):
    index = _built(kind)
    for name in ("xb", "codes", "parameters"):
        view = getattr(index, name, None)
        if view is None:
            continue
        with pytest.raises(ValueError):
            view[0, 0] = 1
        with pytest.raises(ValueError):
            view.flags.writeable = True


def test_indexes_keep_their_own_copies():
    """Writing the caller's arrays after add or set_codebooks changes
    nothing the index holds."""
    x, books = BASE.copy(), _data(M, K, DIM // M)
    flat = nv.IndexFlat.from_array(x)
    pq = nv.IndexPQ(DIM, M, clusters=K)
    pq.set_codebooks(books)
    pq.add(x)
    nvq = nv.IndexNVQ(DIM)
    nvq.add(x)
    held = [flat.xb.copy(), pq.codebooks, pq.codes.copy(), nvq.codes.copy(),
            nvq.parameters.copy()]
    x[:] = 0
    books[:] = 0
    for now, then in zip([flat.xb, pq.codebooks, pq.codes, nvq.codes, nvq.parameters], held):
        np.testing.assert_array_equal(now, then)


def test_flat_add_of_its_own_storage():
    index = nv.IndexFlat.from_array(BASE)
    index.add(index.xb)
    np.testing.assert_array_equal(index.xb, np.concatenate([BASE, BASE]))


# ---- Dask ------------------------------------------------------------------------

@pytest.fixture
def in_process():
    dask = pytest.importorskip("dask")
    with dask.config.set(scheduler="synchronous"):
        yield


def test_dask_knn_takes_every_k_one_index_takes(in_process):
    """A k past one chunk's rows but within the base's is what one index
    over the whole base allows, and gives the same result."""
    import dask.array as da
    import norvane.dask as nd

    base = _data(1500, 4, seed=9)
    queries = base[:3]
    for k in (1100, 1500):
        want_d, want_i = nv.IndexFlat.from_array(base).search(queries, k)
        got_d, got_i = nd.knn(da.from_array(base, chunks=(400, 4)), queries, k)
        np.testing.assert_array_equal(got_i, want_i)
        np.testing.assert_array_equal(got_d, want_d)


BAD_KNN = [
    ("k past the base", dict(k=1501), ValueError),
    ("k huge", dict(k=1 << 40), ValueError),
    ("k 0", dict(k=0), ValueError),
    ("k bool", dict(k=True), ALLOWED),
    ("k float", dict(k=2.0), ALLOWED),
    ("metric unknown", dict(metric="L2"), ValueError),
    ("metric int", dict(metric=0), ALLOWED),
    ("queries int", dict(queries=np.ones((2, 4), int)), TypeError),
    ("queries complex", dict(queries=np.ones((2, 4), np.complex64)), TypeError),
    ("queries wrong d", dict(queries=np.ones((2, 5), F)), ValueError),
    ("queries 3-D", dict(queries=np.ones((1, 2, 4), F)), ValueError),
    ("base numpy", dict(base=np.ones((10, 4), F)), TypeError),
    ("index not an index", dict(index="abc"), ALLOWED),
    ("index untrained PQ", dict(index=nv.IndexPQ(4, 2, clusters=4)), ValueError),
    ("index of another d", dict(index=nv.IndexFlat(5)), ValueError),
    ("threads 0", dict(threads=0), ValueError),
]


@pytest.mark.parametrize("case", BAD_KNN, ids=lambda c: c[0])
def test_dask_knn_misuse(in_process, case):
    import dask.array as da
    import norvane.dask as nd

    _, change, error = case
    base = _data(1500, 4, seed=9)
    arguments = dict(base=da.from_array(base, chunks=(400, 4)), queries=base[:3].copy(), k=5)
    arguments.update(change)
    queries = np.array(arguments["queries"], copy=True)
    with pytest.raises(error):
        nd.knn(**arguments)
    np.testing.assert_array_equal(arguments["queries"], queries)


# ---- Saved indexes -------------------------------------------------------------

def _junk_files():
    header = nv.index_io._HEADER
    good = header.pack(nv.index_io.MAGIC, 1, 1, 0, 0, DIM, 0, 0, 0)

    def with_checksum(body):
        import zlib
        return body + nv.index_io._CHECKSUM.pack(zlib.crc32(body))

    return [
        ("empty", b""),
        ("one byte", b"\x00"),
        ("text", b"hello, this is not an index\n" * 4),
        ("zeros", bytes(4096)),
        ("random", np.random.default_rng(5).bytes(1000)),
        ("header only, no checksum", good),
        ("huge ntotal", with_checksum(header.pack(nv.index_io.MAGIC, 1, 1, 0, 0, DIM,
                                                  1 << 62, 0, 0))),
        ("huge d", with_checksum(header.pack(nv.index_io.MAGIC, 1, 3, 0, 0, 1 << 63, 1, 0, 0))),
        ("d 0", with_checksum(header.pack(nv.index_io.MAGIC, 1, 1, 0, 0, 0, 0, 0, 0))),
        ("kind 9", with_checksum(header.pack(nv.index_io.MAGIC, 1, 9, 0, 0, DIM, 0, 0, 0))),
        ("metric 7", with_checksum(header.pack(nv.index_io.MAGIC, 1, 1, 7, 0, DIM, 0, 0, 0))),
        ("version 2", with_checksum(header.pack(nv.index_io.MAGIC, 2, 1, 0, 0, DIM, 0, 0, 0))),
        ("PQ clusters 0", with_checksum(header.pack(nv.index_io.MAGIC, 1, 2, 0, 1, DIM, 0,
                                                    M, 0))),
        ("PQ M 0", with_checksum(header.pack(nv.index_io.MAGIC, 1, 2, 0, 1, DIM, 0, 0, K))),
        ("untrained PQ with codes", with_checksum(header.pack(nv.index_io.MAGIC, 1, 2, 0, 0,
                                                              DIM, 3, M, K) + bytes(3 * M))),
        ("NVQ with zero parameters", with_checksum(
            header.pack(nv.index_io.MAGIC, 1, 3, 0, 0, DIM, 1, 0, 0) + bytes(16 + DIM))),
        ("PQ code past clusters", with_checksum(
            header.pack(nv.index_io.MAGIC, 1, 2, 0, 1, DIM, 1, M, K)
            + _data(M, K, DIM // M).tobytes() + bytes([K, 0]))),
        ("PQ NaN codebook", with_checksum(
            header.pack(nv.index_io.MAGIC, 1, 2, 0, 1, DIM, 0, M, K)
            + np.full(M * K * DIM // M, np.nan, "<f4").tobytes())),
    ]


@pytest.mark.parametrize("case", _junk_files(), ids=lambda c: c[0])
def test_read_index_refuses_junk(tmp_path, case):
    _, content = case
    path = tmp_path / "junk.nvi"
    path.write_bytes(content)
    with pytest.raises(ValueError, match="not a valid norvane index file"):
        nv.read_index(path)
    assert path.read_bytes() == content


def test_read_index_paths(tmp_path):
    with pytest.raises(FileNotFoundError):
        nv.read_index(tmp_path / "missing.nvi")
    with pytest.raises(IsADirectoryError):
        nv.read_index(tmp_path)
    with pytest.raises(ValueError):
        nv.read_index(str(tmp_path / "a\0b"))
    # Endless or unsized sources are refused before anything is read: a
    # pipe whose writer stays open would be read forever.
    with pytest.raises(ValueError, match="not a regular file"):
        nv.read_index(os.devnull)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # so that open() does not block
    try:
        with pytest.raises(ValueError, match="not a regular file"):
            nv.read_index(fifo)
    finally:
        os.close(writer)
    for path in (None, 3, b"index.nvi", ["index.nvi"]):
        with pytest.raises(TypeError):
            nv.read_index(path)


def test_write_index_misuse_keeps_the_old_file(tmp_path):
    path = tmp_path / "index.nvi"
    index = _built("flat")
    nv.write_index(index, path)
    saved = path.read_bytes()
    for bad in (None, "index", np.zeros(3), nv.index_io):
        with pytest.raises(TypeError):
            nv.write_index(bad, path)
    with pytest.raises(TypeError):
        nv.write_index(index, 3)
    with pytest.raises(OSError):
        nv.write_index(index, tmp_path)
    with pytest.raises(OSError):
        nv.write_index(index, tmp_path / "missing" / "index.nvi")
    assert path.read_bytes() == saved
    assert sorted(os.listdir(tmp_path)) == ["index.nvi"]
