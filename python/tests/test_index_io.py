# SPDX-License-Identifier: Apache-2.0
"""Saved indexes: a round trip gives the same search bits; a truncated,
corrupted or inconsistent file gives ValueError, never a crash or an index."""

import os
import struct
import zlib

import numpy as np
import pytest

import norvane as nv
from conftest import assert_same_bits

F = np.float32
HEADER = struct.Struct("<8sIIIIQQQQ")


def vectors(rng, n=300, d=16):
    return rng.standard_normal((n, d)).astype(F)


def trained_pq(rows, metric="l2", clusters=16):
    index = nv.IndexPQ(rows.shape[1], 4, clusters=clusters, metric=metric)
    index.train(rows, iterations=3)
    index.add(rows)
    return index


def nvq(rows, metric="l2"):
    index = nv.IndexNVQ(rows.shape[1], metric)
    index.add(rows)
    return index


KINDS = {
    "flat-l2": lambda rows: nv.IndexFlat.from_array(rows),
    "flat-cosine": lambda rows: nv.IndexFlat.from_array(rows, "cosine"),
    "flat-empty": lambda rows: nv.IndexFlat(rows.shape[1], "ip"),
    "pq-l2": lambda rows: trained_pq(rows),
    "pq-ip": lambda rows: trained_pq(rows, "ip"),
    "pq-untrained": lambda rows: nv.IndexPQ(rows.shape[1], 4, clusters=16),
    "nvq-l2": lambda rows: nvq(rows),
    "nvq-cosine": lambda rows: nvq(rows, "cosine"),
}


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_round_trip_searches_the_same(kind, rng, tmp_path):
    rows = vectors(rng)
    index = KINDS[kind](rows)
    path = tmp_path / "index.nvx"
    nv.write_index(index, path)
    loaded = nv.read_index(str(path))
    assert type(loaded) is type(index)
    assert (loaded.d, loaded.metric, loaded.ntotal) == (index.d, index.metric, index.ntotal)
    assert os.listdir(tmp_path) == ["index.nvx"]     # no temporary left behind
    if isinstance(index, nv.IndexPQ) and not index.is_trained:
        assert not loaded.is_trained and (loaded.M, loaded.clusters) == (4, 16)
        return
    want = index.search(rows[:20], 7)
    got = loaded.search(rows[:20], 7)
    np.testing.assert_array_equal(got[1], want[1])
    assert_same_bits(got[0], want[0])


def small_files(tmp_path):
    """A few bytes of every kind, so that every truncation can be tried."""
    rng = np.random.default_rng(3)
    rows = vectors(rng, n=5, d=8)
    pq = nv.IndexPQ(8, 2, clusters=4)
    pq.set_codebooks(rng.standard_normal((2, 4, 4)))
    pq.add(rows)
    files = {}
    for name, index in (("flat", nv.IndexFlat.from_array(rows[:3])), ("pq", pq),
                        ("nvq", nvq(rows[:2]))):
        path = tmp_path / name
        nv.write_index(index, path)
        files[name] = path.read_bytes()
    return files


def refused(tmp_path, data, pattern="not a valid norvane index file"):
    path = tmp_path / "bad"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=pattern):
        nv.read_index(path)


def test_every_truncation_is_refused(tmp_path):
    for name, data in small_files(tmp_path).items():
        for length in range(len(data)):
            refused(tmp_path, data[:length])


def test_random_bit_flips_are_refused(tmp_path):
    rng = np.random.default_rng(11)
    for name, data in small_files(tmp_path).items():
        for _ in range(300):
            corrupt = bytearray(data)
            for position in rng.choice(len(data) * 8, rng.integers(1, 4), replace=False):
                corrupt[position // 8] ^= 1 << (position % 8)
            refused(tmp_path, bytes(corrupt))


def resealed(data, **fields):
    """The file with header fields replaced and a valid checksum again, so
    the check behind the checksum is the one that must refuse it."""
    names = ("magic", "version", "kind", "metric", "flags", "d", "ntotal", "M", "clusters")
    values = dict(zip(names, HEADER.unpack_from(data)))
    values.update(fields)
    body = HEADER.pack(*(values[n] for n in names)) + data[HEADER.size:-4]
    return body + struct.pack("<I", zlib.crc32(body))


def resealed_body(data, offset, replacement):
    body = data[:offset] + replacement + data[offset + len(replacement):-4]
    return body + struct.pack("<I", zlib.crc32(body))


def test_consistent_checksums_over_wrong_contents_are_refused(tmp_path):
    files = small_files(tmp_path)
    flat, pq, nvq_file = files["flat"], files["pq"], files["nvq"]
    cases = [
        (resealed(flat, magic=b"NVINDEY\x00"), r"wrong magic"),
        (flat[:4] + b"XXXX" + flat[8:], r"wrong magic"),
        (resealed(flat, version=2), r"version 2, this reader knows version 1"),
        (resealed(flat, ntotal=4), r"the header's sizes need"),
        (resealed(flat, ntotal=1 << 60), r"the header's sizes need"),
        (resealed(flat, d=0), r"d is 0"),
        (resealed(flat, kind=9), r"unknown kind 9"),
        (resealed(flat, metric=3), r"unknown metric 3"),
        (resealed(flat, M=2), r"must be 0 for a flat index"),
        (resealed(pq, M=3), r"M 3 and clusters 4 do not fit d 8"),
        (resealed(pq, clusters=300), r"do not fit"),
        (resealed(pq, flags=0), r"an untrained PQ index holds vectors"),
        (resealed(pq, flags=4), r"unknown flags"),
        # a code byte not below clusters, right before the checksum
        (resealed_body(pq, len(pq) - 5, b"\x04"), r"codes: byte 4 .* is not below clusters 4"),
        (resealed_body(pq, HEADER.size, struct.pack("<f", np.nan)), r"centroids must be finite"),
        # an NVQ parameter row outside the domain: growth rate 0
        (resealed_body(nvq_file, HEADER.size, struct.pack("<f", 0.0)), r"growth_rate"),
    ]
    for data, pattern in cases:
        refused(tmp_path, data, pattern)


def test_a_failed_write_leaves_the_old_file(tmp_path, rng, monkeypatch):
    path = tmp_path / "index"
    old = nv.IndexFlat.from_array(vectors(rng, n=10))
    nv.write_index(old, path)
    before = path.read_bytes()

    def crash(_):
        raise OSError("disk gone")

    monkeypatch.setattr(os, "fsync", crash)
    with pytest.raises(OSError, match="disk gone"):
        nv.write_index(nv.IndexFlat.from_array(vectors(rng, n=20)), path)
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["index"]


@pytest.mark.parametrize("call, error", [
    (lambda p: nv.write_index(np.ones((2, 2), F), p), TypeError),
    (lambda p: nv.write_index(nv.IndexFlat(2), 7), TypeError),
    (lambda p: nv.read_index(None), TypeError),
    (lambda p: nv.read_index(p / "missing"), FileNotFoundError),
], ids=["not an index", "path int", "path None", "missing file"])
def test_misuse(call, error, tmp_path):
    with pytest.raises(error):
        call(tmp_path)
