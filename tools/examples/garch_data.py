#!/usr/bin/env python3
"""Writes examples/data/garch.csv: 600 daily returns r = 0.05 + 0.4 x + u,
with AR(1) errors u_t = 0.2 u_(t-1) + e_t and a GARCH(1,1) conditional
variance h_t = 0.05 + 0.1 e_(t-1)^2 + 0.85 h_(t-1), e_t = sqrt(h_t) z_t,
z_t a standardised Student t with 6 degrees of freedom; x is normal (a
market factor). The variance starts at its unconditional value 1.0; the
first 100 simulated rows are dropped as burn-in. Seed 37.
Usage: tools/examples/garch_data.py > examples/data/garch.csv
"""
import math
import random

OMEGA, ALPHA, BETA = 0.05, 0.1, 0.85
PHI = 0.2
DF = 6
BURN_IN = 100
ROWS = 600


def standardised_t(generator):
    chi2 = sum(generator.gauss(0.0, 1.0) ** 2 for _ in range(DF))
    return generator.gauss(0.0, 1.0) / math.sqrt(chi2 / DF) * math.sqrt((DF - 2) / DF)


def main():
    generator = random.Random(37)
    h = OMEGA / (1 - ALPHA - BETA)
    e = u = 0.0
    print("day,x,r")
    for t in range(BURN_IN + ROWS):
        h = OMEGA + ALPHA * e * e + BETA * h
        e = math.sqrt(h) * standardised_t(generator)
        u = PHI * u + e
        x = generator.gauss(0.0, 1.0)
        if t >= BURN_IN:
            print(f"{t - BURN_IN + 1},{x:.6f},{0.05 + 0.4 * x + u:.6f}")


if __name__ == "__main__":
    main()
