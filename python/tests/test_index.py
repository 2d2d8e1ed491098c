# SPDX-License-Identifier: Apache-2.0
"""The indexes: same bits for any batch and thread count, scores that are
the single kernels', one total order, FAISS's results and shapes."""

import faiss
import numpy as np
import pytest

import norvane as nv
from conftest import assert_same_bits

F = np.float32
D = 24
ALL_THREADS = nv.index._native.available_processors()


def base_rows(rng, n=9000):
    """Rows with exact duplicates (ties), a NaN row, and zero rows."""
    rows = rng.standard_normal((n, D)).astype(F)
    rows[100:110] = rows[5000]          # ties on both sides of a chunk boundary
    rows[4096:4100] = rows[7]
    rows[321] = np.nan
    rows[654] = 0.0
    return rows


def pq_index(rows, metric):
    finite = np.nan_to_num(rows)
    index = nv.IndexPQ(D, 6, clusters=32, metric=metric)
    index.train(finite, iterations=4)
    index.add(finite)
    return index


def nvq_index(rows, metric):
    finite = np.nan_to_num(rows)
    index = nv.IndexNVQ(D, metric=metric)
    index.add(finite)
    return index


KINDS = {
    "flat-l2": lambda rows: nv.IndexFlat.from_array(rows, "l2"),
    "flat-ip": lambda rows: nv.IndexFlat.from_array(rows, "ip"),
    "flat-cosine": lambda rows: nv.IndexFlat.from_array(rows, "cosine"),
    "pq-l2": lambda rows: pq_index(rows, "l2"),
    "pq-ip": lambda rows: pq_index(rows, "ip"),
    "pq-cosine": lambda rows: pq_index(rows, "cosine"),
    "nvq-l2": lambda rows: nvq_index(rows, "l2"),
    "nvq-ip": lambda rows: nvq_index(rows, "ip"),
    "nvq-cosine": lambda rows: nvq_index(rows, "cosine"),
}


@pytest.fixture(scope="module")
def rows():
    return base_rows(np.random.default_rng(7))


@pytest.fixture(scope="module")
def queries(rows):
    q = np.random.default_rng(8).standard_normal((1000, D)).astype(F)
    q[3] = rows[5000]                   # a query that ties ten rows exactly
    q[5] = np.nan                       # every score NaN: ranked by id
    return q


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_same_bits_for_any_batch_and_thread_count(kind, rows, queries):
    index = KINDS[kind](rows)
    want_d, want_i = index.search(queries, 12, threads=1)
    for count in (1, 7, 256, 1000):
        for threads in sorted({1, 4, ALL_THREADS}):
            got_d, got_i = index.search(queries[:count], 12, threads=threads)
            np.testing.assert_array_equal(got_i, want_i[:count], err_msg="%d/%d" % (count, threads))
            assert_same_bits(got_d, want_d[:count])


SINGLE = {"l2": nv.euclidean_f32, "ip": nv.dot_product_f32, "cosine": nv.cosine_f32}


@pytest.mark.parametrize("metric", sorted(SINGLE))
def test_flat_scores_are_the_single_exports(metric, rows, queries):
    index = nv.IndexFlat.from_array(rows, metric)
    distances, ids = index.search(queries[:40], 9, threads=4)
    for q, row_d, row_i in zip(queries[:40], distances, ids):
        assert_same_bits(row_d, [SINGLE[metric](q, rows[i]) for i in row_i])


def ranked(scores, k, smaller):
    """Reference order: numbers before NaN, better first, ties to lower id."""
    key = np.where(np.isnan(scores), np.inf, scores if smaller else -scores)
    order = np.lexsort((np.arange(scores.size), key, np.isnan(scores)))[:k]
    return order


@pytest.mark.parametrize("metric", sorted(SINGLE))
def test_flat_order_is_the_reference_order(metric, rows, queries):
    index = nv.IndexFlat.from_array(rows, metric)
    distances, ids = index.search(queries[:8], 15)
    batch = {"l2": nv.euclidean_f32_batch, "ip": nv.dot_product_f32_batch,
             "cosine": nv.cosine_f32_batch}[metric]
    for q, row_d, row_i in zip(queries[:8], distances, ids):
        scores = batch(q, rows)
        np.testing.assert_array_equal(row_i, ranked(scores, 15, metric == "l2"))
        assert_same_bits(row_d, scores[row_i])


def test_pq_and_nvq_scores_are_the_kernel_batches(rows, queries):
    pq = pq_index(rows, "l2")
    distances, ids = pq.search(queries[:4], 10)
    for q, row_d, row_i in zip(queries[:4], distances, ids):
        table = nv.calculate_partial_sums_euclidean_f32_batch(pq.codebooks, q)
        scores = nv.assemble_and_sum_f32_batch(table, np.ascontiguousarray(pq.codes))
        np.testing.assert_array_equal(row_i, ranked(scores, 10, True))
        assert_same_bits(row_d, scores[row_i])
    nvq = nvq_index(rows, "ip")
    distances, ids = nvq.search(queries[:4], 10)
    for q, row_d, row_i in zip(queries[:4], distances, ids):
        scores = nv.nvq_dot_product_8bit_batch(q, np.ascontiguousarray(nvq.codes),
                                               np.ascontiguousarray(nvq.parameters))
        np.testing.assert_array_equal(row_i, ranked(scores, 10, False))
        assert_same_bits(row_d, scores[row_i])


def test_padding_when_fewer_than_k():
    index = nv.IndexFlat(3, "ip")
    empty_d, empty_i = index.search(np.ones(3), 2)
    assert (empty_i == -1).all() and (empty_d == -np.inf).all()
    index.add(np.array([[1, 0, 0], [np.nan, 0, 0], [2, 0, 0]], F))
    distances, ids = index.search(np.ones(3), 5)
    np.testing.assert_array_equal(ids, [[2, 0, 1, -1, -1]])
    assert_same_bits(distances, [[2.0, 1.0, np.nan, -np.inf, -np.inf]])
    l2 = nv.IndexFlat.from_array(np.ones((2, 3), F))
    distances, ids = l2.search(np.ones((1, 3)), 4)
    np.testing.assert_array_equal(ids, [[0, 1, -1, -1]])
    assert (distances[0, 2:] == np.inf).all()


def test_merged_chunks_equal_the_whole_base(rows, queries):
    """Per-chunk results merged by score, then lower global id, are one
    search over the whole base: what a distributed search relies on."""
    k = 11
    whole_d, whole_i = nv.IndexFlat.from_array(rows).search(queries[:50], k)
    parts_d, parts_i = [], []
    for start in range(0, rows.shape[0], 2500):
        d, i = nv.IndexFlat.from_array(rows[start:start + 2500]).search(queries[:50], k)
        parts_d.append(d)
        parts_i.append(np.where(i >= 0, i + start, -1))
    all_d, all_i = np.hstack(parts_d), np.hstack(parts_i)
    for q in range(50):
        key = np.where(np.isnan(all_d[q]), np.inf, all_d[q])
        order = np.lexsort((all_i[q], key, np.isnan(all_d[q])))[:k]
        np.testing.assert_array_equal(all_i[q][order], whole_i[q])
        assert_same_bits(all_d[q][order], whole_d[q])


def test_flat_and_pq_agree_with_faiss(rng):
    base = rng.standard_normal((3000, 32)).astype(F)
    queries = rng.standard_normal((30, 32)).astype(F)
    reference = faiss.IndexFlatL2(32)
    reference.add(base)
    want_d, want_i = reference.search(queries, 10)
    got_d, got_i = nv.IndexFlat.from_array(base).search(queries, 10)
    np.testing.assert_array_equal(got_i, want_i)
    np.testing.assert_allclose(got_d, want_d, rtol=1e-4, atol=1e-4)
    # The same codebooks in both (rows of the base), so no training is compared.
    books = np.ascontiguousarray(base[rng.choice(3000, 256, replace=False)]
                                 .reshape(256, 8, 4).transpose(1, 0, 2))
    faiss_pq = faiss.IndexPQ(32, 8, 8)
    faiss.copy_array_to_vector(books.ravel(), faiss_pq.pq.centroids)
    faiss_pq.is_trained = True
    faiss_pq.add(base)
    ours = nv.IndexPQ(32, 8)
    ours.set_codebooks(books)
    ours.add(base)
    np.testing.assert_array_equal(ours.codes, faiss.vector_to_array(faiss_pq.codes)
                                  .reshape(3000, 8))
    want_d, want_i = faiss_pq.search(queries, 10)
    got_d, got_i = ours.search(queries, 10)
    np.testing.assert_allclose(got_d, want_d, rtol=1e-4, atol=1e-3)
    assert (got_i == want_i).mean() > 0.98  # equal up to rounding-close ties


def test_inputs_convert_like_faiss(rows):
    index = nv.IndexFlat.from_array(rows[:500])
    want = index.search(rows[:3], 4)
    for converted in (rows[:3].astype(np.float64), np.asfortranarray(rows[:3]),
                      rows[:3].astype(np.longdouble), np.repeat(rows[:3], 2, axis=0)[::2]):
        got = index.search(converted, 4)
        np.testing.assert_array_equal(got[1], want[1])
        assert_same_bits(got[0], want[0])
    one_d, one_i = index.search(rows[1], 4)   # a 1-D query is one query
    assert one_i.shape == (1, 4) and (one_i == want[1][1]).all()
    twice = nv.IndexFlat(D)
    twice.add(rows[:200].astype(np.float64))
    twice.add(np.asfortranarray(rows[200:500]))
    assert_same_bits(twice.xb, rows[:500])


def test_stored_rows_and_reconstruct(rows):
    flat = nv.IndexFlat.from_array(rows[:100])
    view = flat.xb
    assert not view.flags.writeable and len(flat) == flat.ntotal == 100
    with pytest.raises(ValueError):
        view.flags.writeable = True
    flat.add(rows[100:5000])            # reallocates; the old view stays valid
    assert_same_bits(view, rows[:100])
    assert_same_bits(flat.reconstruct(4321), rows[4321])
    pq = pq_index(np.nan_to_num(rows[:2000]), "l2")
    code = pq.codes[17]
    assert_same_bits(pq.reconstruct(17), np.concatenate(
        [pq.codebooks[m, code[m]] for m in range(pq.M)]))
    nvq = nvq_index(rows[:50], "l2")
    decoded = nvq.reconstruct(9)
    assert np.abs(decoded - rows[9]).max() < 0.05 * np.ptp(rows[9])


ROWS = np.ones((5, 4), F)
FLAT = nv.IndexFlat.from_array(ROWS)

MISUSE = [
    ("d zero", lambda: nv.IndexFlat(0), ValueError, r"^d: expected at least 1"),
    ("d float", lambda: nv.IndexFlat(4.0), TypeError, r"^d: expected an integer"),
    ("d past size_t", lambda: nv.IndexFlat(1 << 64), ValueError, r"^d: expected at most"),
    ("M past size_t", lambda: nv.IndexPQ(8, 1 << 64), ValueError, r"^M: expected at most"),
    ("metric unknown", lambda: nv.IndexFlat(4, "L1"), ValueError, r"^metric: expected 'l2'"),
    ("metric not str", lambda: nv.IndexNVQ(4, 0), TypeError, r"^metric: expected"),
    ("M not dividing", lambda: nv.IndexPQ(10, 3), ValueError, r"^M: 3 does not divide d 10"),
    ("clusters 257", lambda: nv.IndexPQ(8, 2, clusters=257), ValueError, r"^clusters: expected 1 to 256"),
    ("add int", lambda: nv.IndexFlat(4).add(np.ones((2, 4), np.int64)), TypeError,
     r"^x: expected a real floating dtype"),
    ("add complex", lambda: nv.IndexFlat(4).add(np.ones((2, 4), complex)), TypeError,
     r"^x: expected a real floating dtype"),
    ("add str", lambda: nv.IndexFlat(4).add("abcd"), TypeError, r"^x: expected an array"),
    ("add ragged", lambda: nv.IndexFlat(4).add([[1.0, 2.0], [1.0]]), TypeError, r"^x: expected"),
    ("add width", lambda: nv.IndexFlat(4).add(np.ones((2, 5))), ValueError, r"^x: expected 4 columns"),
    ("add 3-D", lambda: nv.IndexFlat(4).add(np.ones((2, 2, 4))), ValueError, r"^x: expected a 1-D"),
    ("search width", lambda: FLAT.search(np.ones(3), 1), ValueError, r"^x: expected 4 columns"),
    ("k zero", lambda: FLAT.search(np.ones(4), 0), ValueError, r"^k: expected at least 1"),
    ("k huge", lambda: FLAT.search(np.ones(4), 10 ** 9), ValueError, r"^k: expected 1 to 1024"),
    ("k float", lambda: FLAT.search(np.ones(4), 2.0), TypeError, r"^k: expected an integer"),
    ("threads zero", lambda: FLAT.search(np.ones(4), 1, threads=0), ValueError, r"^threads"),
    ("threads bool", lambda: FLAT.search(np.ones(4), 1, threads=True), TypeError, r"^threads"),
    ("threads huge", lambda: FLAT.search(np.ones(4), 1, threads=10 ** 6), ValueError,
     r"^threads: expected 1 to 1024"),
    ("core k zero", lambda: FLAT._core.search(np.ones((1, 4), F), 0, 1), ValueError, r"^k"),
    ("core threads zero", lambda: nv.IndexNVQ(4)._core.search(np.ones((1, 4), F), 1, 0),
     ValueError, r"^threads"),
    ("reconstruct past", lambda: FLAT.reconstruct(5), IndexError, r"^i: 5 is not an id"),
    ("reconstruct negative", lambda: FLAT.reconstruct(-1), IndexError, r"^i: -1 is not an id"),
    ("reconstruct str", lambda: FLAT.reconstruct("0"), TypeError, r"^i: expected an integer"),
    ("pq add untrained", lambda: nv.IndexPQ(8, 2).add(np.ones((3, 8))), ValueError, r"not trained"),
    ("pq search untrained", lambda: nv.IndexPQ(8, 2).search(np.ones(8), 1), ValueError,
     r"not trained"),
    ("pq train too few", lambda: nv.IndexPQ(8, 2, clusters=16).train(np.ones((3, 8))), ValueError,
     r"^x: expected at least 16 rows"),
    ("pq train NaN", lambda: nv.IndexPQ(8, 2, clusters=2).train(np.full((3, 8), np.nan)),
     ValueError, r"^x: training vectors must be finite"),
    ("pq codebooks shape", lambda: nv.IndexPQ(8, 2, clusters=4).set_codebooks(np.ones((2, 4, 3))),
     ValueError, r"^codebooks: expected 4 along axis 2"),
    ("pq codebooks NaN", lambda: nv.IndexPQ(8, 2, clusters=4).set_codebooks(
        np.full((2, 4, 4), np.nan)), ValueError, r"^codebooks: centroids must be finite"),
    ("nvq add NaN", lambda: nv.IndexNVQ(4).add(np.full((2, 4), np.nan)), ValueError,
     r"^vectors: row 0 holds NaN"),
]


@pytest.mark.parametrize("call, error, pattern", [c[1:] for c in MISUSE],
                         ids=[c[0] for c in MISUSE])
def test_misuse_raises(call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()
    assert FLAT.ntotal == 5


def test_a_refused_add_leaves_the_index_alone():
    index = nv.IndexNVQ(4)
    index.add(np.arange(8, dtype=F).reshape(2, 4))
    before = (index.codes.copy(), index.parameters.copy())
    with pytest.raises(ValueError):
        index.add(np.array([[0, 1, 2, 3], [0, 1, np.inf, 3]], F))
    assert index.ntotal == 2
    np.testing.assert_array_equal(index.codes, before[0])
    np.testing.assert_array_equal(index.parameters, before[1])
    caller = np.arange(8, dtype=np.float64).reshape(2, 4)
    keep = caller.copy()
    nv.IndexFlat(4).add(caller)
    np.testing.assert_array_equal(caller, keep)


@pytest.mark.parametrize("kind", ["flat-l2", "pq-l2", "nvq-l2"])
def test_searches_beside_a_thread_that_adds(kind, rows, queries):
    """Adds reallocate the stores while searches run without the GIL: each
    search reads the rows stored when it began, and finds a prefix's best."""
    import threading

    start = rows[:1000] if kind != "flat-l2" else rows[:10]
    index = KINDS[kind](np.nan_to_num(start))
    finished = []

    def grow():
        for part in np.array_split(np.nan_to_num(rows[1000:5000]), 40):
            index.add(part)
        finished.append(True)

    writer = threading.Thread(target=grow)
    writer.start()
    while not finished:
        before = index.ntotal
        distances, ids = index.search(queries[:20], 5, threads=4)
        assert (ids >= 0).all() and (ids < index.ntotal).all() and index.ntotal >= before
    writer.join()
    assert index.ntotal == start.shape[0] + 4000
