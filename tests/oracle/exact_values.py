#!/usr/bin/env python3
"""Exact values that tests cite as hex floats, worked out in rational arithmetic.

Every operation is carried out exactly on fractions and rounded, where the
program rounds, to the nearest double (53 bits) or 32-bit float (24 bits),
ties to even, so that nothing depends on the arithmetic of the machine.
Prints each value as a hex float with its decimal.

Use: /usr/bin/python3 tests/oracle/exact_values.py
"""

from fractions import Fraction as F


def round_to(x, bits):
    """x rounded to the nearest binary value with `bits` significand bits (normal range)."""
    if x == 0:
        return F(0)
    sign = -1 if x < 0 else 1
    x = abs(x)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    while F(2) ** e > x:
        e -= 1
    while F(2) ** (e + 1) <= x:
        e += 1
    unit = F(2) ** (e - bits + 1)
    q = x / unit
    n = q.numerator // q.denominator
    rest = q - n
    if rest > F(1, 2) or (rest == F(1, 2) and n % 2):
        n += 1
    return sign * n * unit


def d(x):
    return round_to(x, 53)


def f(x):
    return round_to(x, 24)


GRAVITY = f(F('9.81'))


def face_flux(p_self, p_nbr, k_self, k_nbr, xsize):
    s = d(d(1 / F(k_self)) + d(1 / F(k_nbr)))
    series = f(d(1 / s))
    scaled = f(d(series / 100000))
    factor = d(d(xsize * scaled) / GRAVITY)
    return f(d((F(p_self) - F(p_nbr)) * factor))


def total(fluxes):
    t = F(0)
    for q in fluxes:
        t = f(d(t + abs(q)))
    return t


def link(factor, ka, kb):
    return f(d(-d(d(factor * F(ka)) * F(kb)) / d(F(ka) + F(kb))))


def diag_chain(start, links):
    v = F(start)
    for t in links:
        v = d(v - t)
    return f(v)


def show(label, x):
    print('%-44s %-18s %.8E' % (label, float(x).hex(), float(x)))


def main():
    print('blockflow_test.cc, FaceFlux')
    show('  scaled of two unit blocks', f(d(F(1, 2) / 100000)))
    show('  q, 100 to 0, unit blocks, xsize 1', face_flux(100, 0, 1, 1, 1))
    show('  q, 50 to 0, unit blocks, xsize 3', face_flux(50, 0, 1, 1, 3))

    print('blockflow_test.cc, FaceOrderFixesTheRounding (centre p 50, k 1, xsize 2)')
    neighbours = [('x+', '88.71875', 4), ('x-', '37.953125', 1), ('y+', '25.8125', 3),
                  ('y-', '49.375', F(1, 4)), ('z+', '69.28125', F(1, 2)), ('z-', '73.1875', F(3, 4))]
    q = [face_flux(50, F(p), 1, k, 2) for _, p, k in neighbours]
    for (face, _, _), v in zip(neighbours, q):
        show('  q ' + face, v)
    show('  total x+, x-, y+, y-, z+, z-', total(q))
    show('  total x-, x+, y-, y+, z-, z+', total([q[1], q[0], q[3], q[2], q[5], q[4]]))
    show('  total z+, z-, y+, y-, x+, x-', total([q[4], q[5], q[2], q[3], q[0], q[1]]))
    show('  total x+, y+, z+ (the corner)', total([q[0], q[2], q[4]]))

    print('flow_test.cc, LinksAreHalfTheHarmonicMeanTimesTheFactor')
    xf = f(d(d(F(3) / 2) * d(F(5) * 2)))
    yf = f(d(d(F(2) / 3) * d(F(5) * 2)))
    zf = f(d(d(F(3) / 5) * d(F(2) * 2)))
    show('  yfactor', yf)
    show('  zfactor', zf)
    x01 = link(xf, 1, 3)
    y02, y13 = link(yf, 1, F(1, 2)), link(yf, 3, 2)
    z04, z15, z26 = link(zf, 1, 4), link(zf, 3, F(1, 4)), link(zf, F(1, 2), 8)
    for label, v in (('x link 0-1', x01), ('y link 0-2', y02), ('y link 1-3', y13),
                     ('z link 0-4', z04), ('z link 1-5', z15), ('z link 2-6', z26)):
        show('  ' + label, v)
    show('  diag 0', diag_chain(f(xf * 1), [z04, 0, y02, 0, 0, x01]))
    links1 = diag_chain(0, [z15, 0, y13, 0, x01, 0])
    show('  links of block 1', links1)
    show('  diag 1', f(d(f(xf * 3) + links1)))


if __name__ == '__main__':
    main()
