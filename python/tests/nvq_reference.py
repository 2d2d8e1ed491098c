# SPDX-License-Identifier: Apache-2.0
"""NVQ's transfer in numpy float32, every multiply-add rounded twice.

An independent reading of the encoding and decoding arithmetic: the
kernels on the fused kernel sets may differ from it in the last bits, and
so, now and then, by one code.
"""

import numpy as np

F = np.float32


def fast_exp2(t):
    t = np.asarray(t, dtype=F)
    b = np.where(np.signbit(t), t, t + F(1.0)).astype(F)
    k = np.trunc(np.nan_to_num(b, nan=-2.0**31)).clip(-2.0**31, 2.0**31 - 1).astype(np.int64)
    k = k.astype(np.int32)
    f = (t - k.astype(F)).astype(F)
    h = (f * F(0.5) + F(1.0)).astype(F)
    bits = (h.view(np.int32).astype(np.int64) + (k.astype(np.int64) << 23)) & 0xFFFFFFFF
    return bits.astype(np.uint32).view(F)


def fast_log2(z):
    bits = np.asarray(z, dtype=F).view(np.uint32).astype(np.int64)
    exponent = ((bits & 0x7F800000) >> 23) - 128
    mantissa = ((bits & 0x007FFFFF) + 0x3F800000).astype(np.uint32).view(F)
    return (exponent.astype(F) + mantissa).astype(F)


class Transfer:
    def __init__(self, growth_rate, midpoint, min_value, max_value):
        self.range = F(F(max_value) - F(min_value))
        self.scaled_growth = F(F(growth_rate) / self.range)
        self.scaled_midpoint = F(self.range * F(midpoint))
        self.bias = F(-self.scaled_growth * self.scaled_midpoint)
        self.inverse_scaled_growth = F(self.range / F(growth_rate))
        self.low = self.forward(np.array([min_value], F))[0]
        self.high = self.forward(np.array([max_value], F))[0]
        self.code_step = F((self.high - self.low) / F(255.0))
        self.code_scale = F(F(255.0) / (self.high - self.low))

    def forward(self, x):
        t = (np.asarray(x, F) * self.scaled_growth + self.bias).astype(F)
        e = fast_exp2(t)
        return (e / (F(1.0) + e)).astype(F)

    def encode(self, x):
        y = ((self.forward(x) - self.low).astype(F) * self.code_scale + F(0.5)).astype(F)
        q = np.trunc(np.nan_to_num(y, nan=-1.0)).clip(-1, 256)
        return q.clip(0, 255).astype(np.uint8)

    def decode(self, codes):
        p = (np.asarray(codes).astype(F) * self.code_step + self.low).astype(F)
        logit = fast_log2((p / (F(1.0) - p)).astype(F))
        return (logit * self.inverse_scaled_growth + self.scaled_midpoint).astype(F)
