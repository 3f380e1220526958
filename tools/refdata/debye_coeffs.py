#!/usr/bin/env python3
"""Coefficients of the polynomials u_k(p), k = 1..11, of the uniform asymptotic expansion of the
modified Bessel function (u_0 = 1, u_(k+1)(t) = t^2 (1 - t^2) u_k'(t) / 2 + (1/8) int_0^t (1 - 5 s^2)
u_k(s) ds).  u_k(p) = p^k P_k(p^2); prints the coefficients of each P_k by ascending powers, the
table used by the Bessel routine (77 numbers)."""
from fractions import Fraction as Fr

def nxt(u):
    # u: dict power -> coefficient
    out = {}
    for k, c in u.items():
        if k > 0:  # t^2 (1 - t^2) k c t^(k-1) / 2
            out[k + 1] = out.get(k + 1, 0) + Fr(k) * c / 2
            out[k + 3] = out.get(k + 3, 0) - Fr(k) * c / 2
        # (1/8) int (1 - 5 s^2) c s^k
        out[k + 1] = out.get(k + 1, 0) + c / 8 / (k + 1)
        out[k + 3] = out.get(k + 3, 0) - 5 * c / 8 / (k + 3)
    return {k: v for k, v in out.items() if v != 0}

u = {0: Fr(1)}
rows = []
for k in range(1, 12):
    u = nxt(u)
    rows.append([u.get(k + 2 * j, Fr(0)) for j in range(k + 1)])
if __name__ == "__main__":
    for k, r in enumerate(rows, 1):
        print("    // u_%d" % k)
        print("    " + ", ".join("%.17g" % float(c) for c in r) + ",")
