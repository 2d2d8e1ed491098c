# SPDX-License-Identifier: Apache-2.0
"""The eval end to end on a small made-up set, and its recall rule."""

import numpy as np
import pytest

import norvane as nv
from norvane import datasets, eval as norvane_eval


def clustered(rng, count, dim, centres):
    labels = rng.integers(0, centres.shape[0], size=count)
    return (centres[labels] + 0.3 * rng.standard_normal((count, dim))).astype(np.float32)


@pytest.fixture
def vector_files(tmp_path, rng):
    centres = 3.0 * rng.standard_normal((12, 32))
    base = clustered(rng, 700, 32, centres)
    queries = clustered(rng, 30, 32, centres)
    base_path = tmp_path / "base.fvecs"
    np.hstack([np.full((700, 1), 32, np.int32).view(np.float32), base]).tofile(base_path)
    queries_path = tmp_path / "queries.npy"
    np.save(queries_path, queries)
    return str(base_path), str(queries_path), base, queries


def test_files_are_read_back(vector_files):
    base_path, queries_path, base, queries = vector_files
    np.testing.assert_array_equal(datasets.read_vectors(base_path), base)
    np.testing.assert_array_equal(datasets.read_vectors(queries_path), queries)
    with pytest.raises(ValueError, match="expected an .fvecs or .npy file"):
        datasets.read_vectors("vectors.csv")


def test_ties_at_the_kth_place_count_as_found():
    base = np.array([[0.0], [1.0], [1.0], [5.0]], np.float32)
    truth = norvane_eval.GroundTruth(base, np.array([[0.0]], np.float32), k=2)
    assert truth.recall(np.array([[0, 2]]), 2) == 1.0  # 2 ties with 1
    assert truth.recall(np.array([[0, 3]]), 2) == 0.5
    assert truth.recall(np.array([[1, 0]]), 1) == 0.0


def test_eval_writes_the_table_and_the_plot(vector_files, tmp_path, capsys):
    base_path, queries_path, _, _ = vector_files
    out = tmp_path / "out"
    assert norvane_eval.main([base_path, queries_path, "--quick", "--pq-m", "4,8,5",
                              "--train-size", "700", "--out", str(out)]) == 0
    table = (out / "eval.md").read_text()
    assert (out / "eval.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "PQ M=5 skipped" in capsys.readouterr().out
    rows = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 9 and cells[0] not in ("method", "---"):
            key = (cells[0], cells[1].split()[0], cells[2], int(cells[3]))
            rows[key] = [float(c) for c in cells[4:]]
    threads = nv.index._native.available_processors()
    for method in ("exact", "PQ M=4", "PQ M=8", "NVQ 8-bit", "SQ 8-bit"):
        library = "FAISS" if method == "SQ 8-bit" else "norvane"
        modes = {key[2:] for key in rows if key[:2] == (method, library)}
        assert modes == {("one query per call", 1), ("batched", 1), ("batched", threads)}
    assert rows[("exact", "norvane", "batched", threads)][2:4] == [1.0, 1.0]
    for m in (4, 8):
        ours = rows[("PQ M=%d" % m, "norvane", "batched", 1)]
        theirs = rows[("PQ M=%d" % m, "FAISS", "batched", 1)]
        assert ours[0] == theirs[0] == m
        assert abs(ours[3] - theirs[3]) <= 0.01  # same codebooks, same recall
    nvq = rows[("NVQ 8-bit", "norvane", "batched", 1)]
    assert nvq[0] == 32 + 16 and nvq[3] >= 0.9
    assert "k = 10" in table and "Higher is better" in table


def test_figure_labels_neither_meet_nor_leave_the_frame():
    """Many rows, long names: every piece of text inside the saved area
    and no two labels overlapping."""
    import matplotlib.pyplot as plt

    results = []
    for m in (4, 8, 16, 49, 98):
        for library in ("norvane IndexPQ", "FAISS IndexPQ"):
            for mode, threads in (("one query per call", 1), ("batched", 1), ("batched", 15)):
                row = norvane_eval.Result("PQ M=%d" % m, library, m, 1.0, None,
                                          1000.0 * m, mode, threads)
                row.recall1, row.recall10 = 0.5, 0.5 + m / 200   # equal pairs: same spot
                results.append(row)
    figure = norvane_eval.figure_for(results, "Fashion-MNIST, 60000 x 784, 1000 queries, "
                                              "k = 10: higher is better for both")
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    frame = figure.bbox
    left, right = figure.axes
    bar_labels = right.get_yticklabels()
    texts = [figure._suptitle] + bar_labels
    for axes in (left, right):
        texts += [axes.title, axes.xaxis.label, axes.yaxis.label]
        texts += [t for legend in axes.findobj(plt.matplotlib.legend.Legend)
                  for t in legend.get_texts()]
    for text in texts:
        box = text.get_window_extent(renderer)
        assert frame.x0 - 1 <= box.x0 and box.x1 <= frame.x1 + 1, text.get_text()
        assert frame.y0 - 1 <= box.y0 and box.y1 <= frame.y1 + 1, text.get_text()
    assert len(bar_labels) == len(results)
    boxes = [t.get_window_extent(renderer) for t in bar_labels]
    for i, a in enumerate(boxes):
        assert not a.overlaps(right.get_window_extent(renderer))
        for b in boxes[i + 1:]:
            assert not a.overlaps(b)
    plt.close(figure)
