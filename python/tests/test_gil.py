"""Batch calls release the GIL: another thread keeps running Python meanwhile."""

import sys
import threading
import time

import numpy as np
import pytest

import norvane as nv

F = np.float32
PARAMETERS = np.array([4.0, 0.3, -1.0, 1.0], F)


def nvq_problem(rows, dim=64):
    rng = np.random.default_rng(rows)
    codes = rng.integers(0, 256, size=(rows, dim), dtype=np.uint8)
    return rng.standard_normal(dim).astype(F), codes, np.tile(PARAMETERS, (rows, 1))


def float_problem(rows, dim=4):
    rng = np.random.default_rng(rows)
    return rng.standard_normal(dim).astype(F), rng.standard_normal((rows, dim)).astype(F)


def pq_problem(subspaces, clusters=8, size=2):
    rng = np.random.default_rng(subspaces)
    books = rng.standard_normal((subspaces, clusters, size)).astype(F)
    return books, rng.standard_normal(subspaces * size).astype(F)


def code_problem(rows, subspaces=8):
    rng = np.random.default_rng(rows)
    table = rng.standard_normal((subspaces, 256)).astype(F)
    return table, rng.integers(0, 256, size=(rows, subspaces), dtype=np.uint8)


# Each entry makes a batch call of a given size (rows, subspaces, scores).
CALLS = {
    "dot_product_f32_batch": lambda n: (lambda q, m: lambda: nv.dot_product_f32_batch(q, m))(
        *float_problem(n)),
    "euclidean_f32_batch": lambda n: (lambda q, m: lambda: nv.euclidean_f32_batch(q, m))(
        *float_problem(n)),
    "cosine_f32_batch": lambda n: (lambda q, m: lambda: nv.cosine_f32_batch(q, m))(
        *float_problem(n)),
    "calculate_partial_sums_dot_f32_batch": lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_dot_f32_batch(b, q))(*pq_problem(n)),
    "calculate_partial_sums_euclidean_f32_batch": lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_euclidean_f32_batch(b, q))(*pq_problem(n)),
    "calculate_partial_sums_self_magnitude_f32_batch": lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_self_magnitude_f32_batch(b))(
        *pq_problem(n)),
    "assemble_and_sum_f32_batch": lambda n: (
        lambda t, c: lambda: nv.assemble_and_sum_f32_batch(t, c))(*code_problem(n)),
    "pq_decoded_cosine_similarity_f32_batch": lambda n: (
        lambda t, c: lambda: nv.pq_decoded_cosine_similarity_f32_batch(c, t, t, 2.0))(
        *code_problem(n)),
    "nvq_quantize_8bit_batch": lambda n: (
        lambda q, c, p: lambda: nv.nvq_quantize_8bit_batch(c.astype(F), p))(*nvq_problem(n)),
    "nvq_loss_batch": lambda n: (
        lambda q, c, p: lambda: nv.nvq_loss_batch(c.astype(F), p))(*nvq_problem(n)),
    "nvq_square_l2_distance_8bit_batch": lambda n: (
        lambda q, c, p: lambda: nv.nvq_square_l2_distance_8bit_batch(q, c, p))(*nvq_problem(n)),
    "nvq_dot_product_8bit_batch": lambda n: (
        lambda q, c, p: lambda: nv.nvq_dot_product_8bit_batch(q, c, p))(*nvq_problem(n)),
    "nvq_cosine_8bit_packed_batch": lambda n: (
        lambda q, c, p: lambda: nv.nvq_cosine_8bit_packed_batch(q, c, p, q))(*nvq_problem(n)),
    "top_k": lambda n: (lambda s: lambda: nv.top_k(s, 100))(
        np.random.default_rng(n).standard_normal(n).astype(F)),
}

MIN_SECONDS = 0.005
MAX_SIZE = 1 << 20  # keeps every problem below about 64 MB


def sized_call(make):
    """The call at the first size that runs at least MIN_SECONDS."""
    size = 1024
    while True:
        call = make(size)
        start = time.perf_counter()
        call()
        if time.perf_counter() - start >= MIN_SECONDS or size >= MAX_SIZE:
            return call
        size *= 2


def longest_pause(call):
    """(longest stretch without a Python step of the other thread, call time)."""
    stamps = []
    done = threading.Event()

    def spin():
        while not done.is_set():
            stamps.append(time.perf_counter())

    spinner = threading.Thread(target=spin)
    spinner.start()
    time.sleep(0.002)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    done.set()
    spinner.join()
    inside = [start] + [s for s in stamps if start < s < end] + [end]
    return max(b - a for a, b in zip(inside, inside[1:])), end - start


@pytest.fixture
def short_switch_interval():
    # A thread that holds the GIL is asked to drop it every 20 us, so only a
    # call that keeps it shows a long pause.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(2e-5)
    yield
    sys.setswitchinterval(previous)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_batch_call_lets_another_thread_run(name, short_switch_interval):
    call = sized_call(CALLS[name])
    # A busy machine can stall the spinning thread once; a held GIL always does.
    for _ in range(3):
        pause, duration = longest_pause(call)
        if pause < duration / 2:
            return
    pytest.fail("%s: the other thread paused %.1f ms of a %.1f ms call"
                % (name, pause * 1e3, duration * 1e3))


def test_the_measure_sees_a_held_gil(short_switch_interval):
    """A single call keeps the GIL, and the measure says so."""
    big = np.ones(1 << 24, F)
    pause, duration = longest_pause(lambda: nv.dot_product_f32(big, big))
    assert pause > duration / 2
