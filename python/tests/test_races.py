# SPDX-License-Identifier: Apache-2.0
"""Check, copy, use: a thread that writes code bytes while a batch runs can
make the call refuse them, never make the kernel read past its table.

The table sits flush against an inaccessible page and holds ones, so a byte
that reached the kernel unchecked either faults or gives a score that no
valid code can give. Each race runs in a child process, so a fault fails
this test instead of the whole run."""

import subprocess
import sys

import pytest

RACE = r"""
import ctypes, mmap, sys, threading
import numpy as np
import norvane as nv

kernel = sys.argv[1]
SUBSPACES, CLUSTERS, ROWS, CALLS = 4, 16, 20000, 200

def guarded_floats(shape):
    # The last element ends where an inaccessible page begins.
    size = int(np.prod(shape)) * 4
    pages = -(-size // mmap.PAGESIZE)
    region = mmap.mmap(-1, (pages + 1) * mmap.PAGESIZE)
    base = ctypes.addressof(ctypes.c_char.from_buffer(region))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    if libc.mprotect(base + pages * mmap.PAGESIZE, mmap.PAGESIZE, 0) != 0:
        raise OSError(ctypes.get_errno(), "mprotect")
    array = np.frombuffer(region, np.float32, size // 4, pages * mmap.PAGESIZE - size)
    guarded_floats.keep.append(region)
    return array.reshape(shape)
guarded_floats.keep = []

table = guarded_floats((SUBSPACES, CLUSTERS))
table[:] = 1.0
codes = np.ones((ROWS, SUBSPACES), np.uint8)
if kernel == "assemble":
    call = lambda: nv.assemble_and_sum_f32_batch(table, codes)
    valid = float(SUBSPACES)            # every valid code sums four ones
else:
    magnitude = guarded_floats((SUBSPACES, CLUSTERS))
    magnitude[:] = 1.0
    call = lambda: nv.pq_decoded_cosine_similarity_f32_batch(codes, table, magnitude,
                                                             float(SUBSPACES))
    valid = 1.0                         # 4 / sqrt(4 * 4)

done = False
def flip():
    while not done:
        codes[-1, -1] = 255             # reads 240 floats past the table's last row
        codes[-1, -1] = 1

sys.setswitchinterval(1e-5)
writer = threading.Thread(target=flip)
writer.start()
refused = scored = 0
try:
    for _ in range(CALLS):
        try:
            scores = call()
        except ValueError as error:
            assert "byte 255" in str(error), error
            refused += 1
            continue
        assert (scores == valid).all(), sorted(set(scores.tolist()))[:5]
        scored += 1
finally:
    done = True
    writer.join()
assert refused and scored, (refused, scored)
print(refused, scored)
"""


@pytest.mark.parametrize("kernel", ["assemble", "decoded_cosine"])
def test_codes_written_during_a_batch_never_reach_the_kernel(kernel):
    result = subprocess.run([sys.executable, "-c", RACE, kernel], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
