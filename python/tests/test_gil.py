# SPDX-License-Identifier: Apache-2.0
"""Batch calls release the GIL: another thread keeps running Python meanwhile."""

import array
import sys
import threading
import time

import numpy as np
import pytest

import norvane as nv

F = np.float32
PARAMETERS = np.array([4.0, 0.3, -1.0, 1.0], F)
NVQ_DIM = 64


# Problems of n units (rows, subspaces or scores); the values do not matter
# here, only the time a call takes.
def random(n, *shape, dtype=F):
    return np.random.default_rng(n).random(shape, dtype=dtype)


def float_rows(n):
    return random(n, 4), random(n, n, 4)


def codebooks(n):
    return random(n, n, 64, 2), random(n, 2 * n)


def code_rows(n):
    codes = np.random.default_rng(n).integers(0, 256, size=(n, 8), dtype=np.uint8)
    return random(n, 8, 256), codes


def nvq_rows(n):
    codes = np.random.default_rng(n).integers(0, 256, size=(n, NVQ_DIM), dtype=np.uint8)
    return random(n, NVQ_DIM), codes, np.tile(PARAMETERS, (n, 1))


# name: (bytes per unit, make(n) -> a call of n units)
CALLS = {
    "dot_product_f32_batch": (16, lambda n: (
        lambda q, m: lambda: nv.dot_product_f32_batch(q, m))(*float_rows(n))),
    "euclidean_f32_batch": (16, lambda n: (
        lambda q, m: lambda: nv.euclidean_f32_batch(q, m))(*float_rows(n))),
    "cosine_f32_batch": (16, lambda n: (
        lambda q, m: lambda: nv.cosine_f32_batch(q, m))(*float_rows(n))),
    "calculate_partial_sums_dot_f32_batch": (768, lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_dot_f32_batch(b, q))(*codebooks(n))),
    "calculate_partial_sums_euclidean_f32_batch": (768, lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_euclidean_f32_batch(b, q))(*codebooks(n))),
    "calculate_partial_sums_self_magnitude_f32_batch": (768, lambda n: (
        lambda b, q: lambda: nv.calculate_partial_sums_self_magnitude_f32_batch(b))(*codebooks(n))),
    "assemble_and_sum_f32_batch": (12, lambda n: (
        lambda t, c: lambda: nv.assemble_and_sum_f32_batch(t, c))(*code_rows(n))),
    "pq_decoded_cosine_similarity_f32_batch": (12, lambda n: (
        lambda t, c: lambda: nv.pq_decoded_cosine_similarity_f32_batch(c, t, t, 2.0))(
        *code_rows(n))),
    "nvq_quantize_8bit_batch": (5 * NVQ_DIM, lambda n: (
        lambda q, c, p: lambda: nv.nvq_quantize_8bit_batch(c.astype(F), p))(*nvq_rows(n))),
    "nvq_loss_batch": (5 * NVQ_DIM, lambda n: (
        lambda q, c, p: lambda: nv.nvq_loss_batch(c.astype(F) / F(255), p))(*nvq_rows(n))),
    "nvq_square_l2_distance_8bit_batch": (NVQ_DIM + 20, lambda n: (
        lambda q, c, p: lambda: nv.nvq_square_l2_distance_8bit_batch(q, c, p))(*nvq_rows(n))),
    "nvq_dot_product_8bit_batch": (NVQ_DIM + 20, lambda n: (
        lambda q, c, p: lambda: nv.nvq_dot_product_8bit_batch(q, c, p))(*nvq_rows(n))),
    "nvq_cosine_8bit_packed_batch": (NVQ_DIM + 24, lambda n: (
        lambda q, c, p: lambda: nv.nvq_cosine_8bit_packed_batch(q, c, p, q))(*nvq_rows(n))),
    "top_k": (4, lambda n: (lambda s: lambda: nv.top_k(s, 100))(random(n, n))),
}

MIN_SECONDS = 0.01
MAX_BYTES = 64 << 20


def sized_call(bytes_per_unit, make):
    """The call at the first size whose faster of two runs takes MIN_SECONDS,
    or the largest within MAX_BYTES."""
    size = 1024
    while True:
        call = make(size)
        timings = []
        for _ in range(2):
            start = time.perf_counter()
            call()
            timings.append(time.perf_counter() - start)
        if min(timings) >= MIN_SECONDS or 2 * size * bytes_per_unit > MAX_BYTES:
            return call
        size *= 2


def longest_pause(call):
    """(longest stretch without a Python step of the other thread, call time)."""
    # Stamps go into a preallocated array while the call runs: a growing
    # list would pause the other thread itself whenever it is reallocated.
    stamps = array.array("d", bytes(8 * (1 << 20)))
    state = {"recording": False, "count": 0, "done": False}

    def spin():
        count = 0
        while not state["done"]:
            if state["recording"] and count < len(stamps):
                stamps[count] = time.perf_counter()
                count += 1
        state["count"] = count

    spinner = threading.Thread(target=spin)
    spinner.start()
    time.sleep(0.002)
    state["recording"] = True
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    state["recording"] = False
    state["done"] = True
    spinner.join()
    inside = [start] + [s for s in stamps[:state["count"]] if start < s < end] + [end]
    return max(b - a for a, b in zip(inside, inside[1:])), end - start


@pytest.fixture
def short_switch_interval():
    # A thread that holds the GIL is asked to drop it every 20 us, so only a
    # call that keeps it shows a long pause.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(2e-5)
    yield
    sys.setswitchinterval(previous)


def runs_beside_another_thread(call, attempts=5):
    """A held GIL pauses the other thread for the whole call, every time; a
    busy machine stalls it now and then, so a few attempts are allowed."""
    for _ in range(attempts):
        pause, duration = longest_pause(call)
        if pause < duration / 2:
            return True, pause, duration
    return False, pause, duration


@pytest.mark.parametrize("name", sorted(CALLS))
def test_batch_call_lets_another_thread_run(name, short_switch_interval):
    ok, pause, duration = runs_beside_another_thread(sized_call(*CALLS[name]))
    assert ok, "%s: the other thread paused %.1f ms of a %.1f ms call" % (
        name, pause * 1e3, duration * 1e3)


def test_the_measure_sees_a_held_gil(short_switch_interval):
    """A single call keeps the GIL, and the measure says so: the other thread
    is paused for nearly the whole call. The wrapper's own Python lines may
    let it in around the kernel, and a busy machine stretches those, so one
    clear attempt out of several is asked for, as the batch test allows."""
    big = np.ones(1 << 24, F)
    runs = [longest_pause(lambda: nv.dot_product_f32(big, big)) for _ in range(8)]
    assert any(pause >= 0.8 * duration for pause, duration in runs), runs
