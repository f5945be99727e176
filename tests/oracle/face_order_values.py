#!/usr/bin/env python3
"""Finds the six neighbours of BlockFlows.FaceOrderFixesTheRounding.

A block of pressure 50 and permeability 1 (xsize 2) and six neighbours with
pressures that are multiples of 1/64 and simple permeabilities, drawn at
random until the block's total, the face magnitudes summed with a 32-bit
rounding after each face, comes out as in the order x+, x-, y+, y-, z+, z-
for no other order of the six faces (save the one that swaps the first two,
which gives the same sum whatever the values).  The face fluxes are the
reference run's (varek_oracle.py).  Prints the neighbours, the fluxes and
the totals as hex floats.

Use: /usr/bin/python3 tests/oracle/face_order_values.py   (about a minute)
"""

import itertools
import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varek_oracle as oracle  # noqa: E402

FACES = ['x+', 'x-', 'y+', 'y-', 'z+', 'z-']
ORDERS = list(itertools.permutations(range(6)))
PERMEABILITIES = [0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 0.75, 1.5, 3.0, 6.0]
GRAVITY = oracle.f32(9.81)


def face_flux(p_self, p_nbr, k_self, k_nbr, xsize):
    s = oracle.div(1.0, k_self) + oracle.div(1.0, k_nbr)
    series = oracle.f32(oracle.div(1.0, s))
    scaled = oracle.f32(series / 100000.0)
    factor = (xsize * scaled) / GRAVITY
    return oracle.f32((p_self - p_nbr) * factor)


def total(magnitudes):
    t = 0.0
    for m in magnitudes:
        t = oracle.f32(t + m)
    return t


def same_as_right_order(magnitudes):
    """The orders, beyond the right one and its first-two swap, that give its total."""
    right = total(magnitudes)
    return [o for o in ORDERS
            if o[2:] != (2, 3, 4, 5) and total([magnitudes[i] for i in o]) == right]


def main():
    rng = random.Random(7)
    while True:
        pressures = [rng.randint(1, 6399) / 64.0 for _ in range(6)]
        permeabilities = [rng.choice(PERMEABILITIES) for _ in range(6)]
        if len({abs(p - 50.0) for p in pressures}) < 6:
            continue
        nbrs = list(zip(pressures, permeabilities))
        q = [face_flux(50.0, p, 1.0, k, 2) for p, k in nbrs]
        m = [abs(v) for v in q]
        if len(set(m)) == 6 and not same_as_right_order(m):
            break
    for face, (p, k), v in zip(FACES, nbrs, q):
        print('%s  p %-10r k %-5r q %s  (%.7E)' % (face, p, k, v.hex(), v))
    outcomes = {}
    for o in ORDERS:
        t = total([m[i] for i in o])
        outcomes[t] = outcomes.get(t, 0) + 1
    for t in sorted(outcomes):
        mark = '  <- x+, x-, y+, y-, z+, z-' if t == total(m) else ''
        print('total %s (%.7E): %d orders%s' % (t.hex(), t, outcomes[t], mark))
    corner = total([m[0], m[2], m[4]])
    print('x+, y+, z+ alone: %s (%.7E)' % (corner.hex(), corner))


if __name__ == '__main__':
    main()
