# SPDX-License-Identifier: Apache-2.0
"""The package under each NORVANE_MAX_ISA cap, one interpreter each."""

import json
import os
import subprocess
import sys

import pytest

import norvane

PROBE = r"""
import json, numpy as np, norvane as nv
from nvq_reference import Transfer
rng = np.random.default_rng(5)
vectors = rng.standard_normal((4, 150)).astype(np.float32)
parameters = nv.nvq_fit_parameters(vectors)
codes = nv.nvq_quantize_8bit_batch(vectors, parameters)
query = rng.standard_normal(150).astype(np.float32)
got = nv.nvq_square_l2_distance_8bit_batch(query, codes, parameters)
want = [float(np.sum((query.astype(np.float64) - Transfer(*p).decode(c)) ** 2))
        for c, p in zip(codes, parameters)]
print(json.dumps({"active": nv.active_isa(), "cap": nv.max_isa_env(),
                  "relative_error": float(np.max(np.abs(got - want) / want))}))
"""


def run_probe(cap):
    env = dict(os.environ)
    env.pop("NORVANE_MAX_ISA", None)
    if cap is not None:
        env["NORVANE_MAX_ISA"] = cap
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(__file__)] + env.get("PYTHONPATH", "").split(os.pathsep))
    output = subprocess.run([sys.executable, "-c", PROBE], env=env, check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)


@pytest.mark.parametrize("cap", ["sse42", "avx2"])
def test_each_cap_scores_with_its_own_shuffle(cap):
    result = run_probe(cap)
    if result["active"] != cap:
        pytest.skip("this processor cannot run %s" % cap)
    assert result["cap"] == cap
    # Each level shuffles for its own lane count; the batch gets it right.
    assert result["relative_error"] < 1e-4


def test_a_cap_that_is_not_a_level_name_is_ignored():
    uncapped = run_probe(None)
    ignored = run_probe("AVX2")
    assert uncapped["cap"] is None and ignored["cap"] is None
    assert ignored["active"] == uncapped["active"]
    assert uncapped["relative_error"] < 1e-4


def test_version_and_queries():
    assert norvane.__version__.count(".") == 2
    assert norvane.active_isa() in ("sse42", "avx2", "avx3", "avx3_dl", "avx3_spr")
    assert norvane.max_isa_env() in (None, "sse42", "avx2", "avx3", "avx3_dl", "avx3_spr")
