#!/usr/bin/env python3
"""Writes examples/data/breaks.csv: 120 rows of y = a + b x + e with two
structural changes, after row 40 and after row 80 (1-based):
  rows   1-40: a = 1, b =  0.5
  rows  41-80: a = 4, b = -1.0
  rows 81-120: a = 0, b =  2.0
x is uniform on (0, 10), e normal with standard deviation 0.5, seed 23.
Usage: tools/examples/break_points_data.py > examples/data/breaks.csv
"""
import random

REGIMES = [(40, 1.0, 0.5), (80, 4.0, -1.0), (120, 0.0, 2.0)]


def main():
    generator = random.Random(23)
    print("t,x,y")
    for t in range(1, 121):
        a, b = next((a, b) for last, a, b in REGIMES if t <= last)
        x = generator.uniform(0.0, 10.0)
        y = a + b * x + generator.gauss(0.0, 0.5)
        print(f"{t},{x:.6f},{y:.6f}")


if __name__ == "__main__":
    main()
