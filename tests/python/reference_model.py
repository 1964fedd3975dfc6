"""The simulator's arithmetic written out plainly, for the tests that compare bit for bit.

One generator and its two draws, the per-cell recount of particle positions and
the density readout, each written from the rules, not from the native code, so
that a test which agrees with them does not merely agree with itself.
"""

import math

import numpy as np

WORD = 2**32


class MersenneTwister:
    """MT19937 seeded with the 624-word initialisation from one 32-bit value (a
    negative seed is taken by its two's-complement bits), with the simulator's
    `draw_int` and `draw_real`."""

    def __init__(self, seed):
        state = [seed & 0xFFFFFFFF]
        for i in range(1, 624):
            previous = state[-1]
            state.append((1812433253 * (previous ^ (previous >> 30)) + i) & 0xFFFFFFFF)
        self.state = state
        self.index = 624

    def word(self):
        if self.index == 624:
            state = self.state
            for i in range(624):
                y = (state[i] & 0x80000000) | (state[(i + 1) % 624] & 0x7FFFFFFF)
                state[i] = state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        return y ^ (y >> 18)

    def draw_int(self, lo, hi):
        """Uniform over [lo, hi] by multiply and reject; one word plus one per rejection.
        The simulator's ranges are all narrower than 2^32."""
        n = hi - lo + 1
        product = self.word() * n
        if product % WORD < n:
            threshold = (WORD - n) % n
            while product % WORD < threshold:
                product = self.word() * n
        return lo + (product >> 32)

    def draw_real(self, lo, hi):
        """A double in [lo, hi) from two words: 53 bits, the second word the high ones."""
        first = self.word()
        second = self.word()
        fraction = float((second << 21) | (first >> 11)) * 2.0**-53
        return (hi - lo) * fraction + lo


def recount(positions, width, height):
    """Particles per cell of a `width` x `height` map, from 2 x N positions truncated toward zero."""
    counts = np.zeros((width, height), dtype=np.int64)
    np.add.at(counts, (np.trunc(positions[0]).astype(int), np.trunc(positions[1]).astype(int)), 1)
    return counts


def gaussian_kernel(sigma=1.0):
    """The 5 x 5 smoothing weights and their sum, accumulated in the simulator's order."""
    weights = [[0.0] * 5 for _ in range(5)]
    total = 0.0
    for a in range(5):
        for b in range(5):
            r = math.sqrt(float((a - 2) ** 2 + (b - 2) ** 2))
            s = (sigma + sigma) * sigma
            weights[a][b] = math.exp(-(r * r) / s) / (s * math.pi)
            total = weights[a][b] + total
    return weights, total


KERNEL, KERNEL_SUM = gaussian_kernel()


def expected_levels(grid, counts, cap, gaussian):
    """Readout of the visitable cells of a W x H `grid` with W x H `counts`."""
    width, height = grid.shape
    # NumPy scalars, so a cap of 0 or below gives infinities and NaNs as the
    # native division does instead of raising.
    m = np.float64(cap)
    levels = np.zeros((width, height))
    for y in range(height):
        for x in range(width):
            if grid[x, y] != 1:
                continue
            if not gaussian:
                levels[x, y] = np.float64(counts[x, y]) / m
                continue
            total, divisor, any_part = 0.0, KERNEL_SUM, False
            for a in range(5):
                i = x - 2 + a
                for b in range(5):
                    k = y - 2 + b
                    w = KERNEL[a][b]
                    if 2 <= i <= width - 3 and 2 <= k <= height - 2 and grid[i, k] != 0:
                        total += (np.float64(counts[i, k]) * w) / m
                        any_part = True
                    else:
                        divisor = divisor - w
            levels[x, y] = total / divisor if any_part else 0.0
    return levels
