"""The eval end to end on a small made-up set, and its recall rule."""

import numpy as np
import pytest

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
        if len(cells) == 7 and cells[0] not in ("method", "---"):
            rows[(cells[0], cells[1].split()[0])] = [float(c) for c in cells[2:]]
    assert rows[("exact", "norvane")][2:4] == [1.0, 1.0]
    for m in (4, 8):
        ours, theirs = rows[("PQ M=%d" % m, "norvane")], rows[("PQ M=%d" % m, "FAISS")]
        assert ours[0] == theirs[0] == m
        assert abs(ours[3] - theirs[3]) <= 0.01  # same codebooks, same recall
    assert rows[("NVQ 8-bit", "norvane")][0] == 32 + 16
    assert rows[("NVQ 8-bit", "norvane")][3] >= 0.9
