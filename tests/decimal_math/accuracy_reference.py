#!/usr/bin/env python3
"""Seeded arguments and correctly rounded 34-digit references for the accuracy
sweep of the decimal elementary functions: Python's decimal module (correctly
rounded at 34 digits) for exp and ln, python3-mpmath at 60 digits for the rest.

  python3 tests/decimal_math/accuracy_reference.py > tests/decimal_math/data/accuracy_cases.txt

Lines: '@row' ROW FUNC KIND LIMIT [SLOPE], then for each argument of the row:
ROW <TAB> ARG <TAB> REFERENCE. KIND is 'ulp' (LIMIT in units of the last of
34 digits) or 'abs' (|error| <= LIMIT + SLOPE x |arg|).
"""
import decimal
import random
import sys
from decimal import Decimal as D

import mpmath

mpmath.mp.dps = 60
C34 = decimal.Context(prec=34, Emax=6144, Emin=-6143, clamp=1, rounding=decimal.ROUND_HALF_EVEN)
WIDE = decimal.Context(prec=80, Emax=999999, Emin=-999999)

MP = {"sin": mpmath.sin, "cos": mpmath.cos, "tan": mpmath.tan, "asin": mpmath.asin, "acos": mpmath.acos,
      "atan": mpmath.atan, "sinh": mpmath.sinh, "cosh": mpmath.cosh, "tanh": mpmath.tanh,
      "atanh": mpmath.atanh, "asinh": mpmath.asinh, "acosh": mpmath.acosh}


def reference(func, arg):
    if func == "exp":
        return C34.exp(arg)
    if func == "ln":
        return C34.ln(arg)
    v = MP[func](mpmath.mpf(str(arg)))
    return C34.plus(D(mpmath.nstr(v, 50, strip_zeros=False)))


def uniform(rng, lo, hi):
    f = D(rng.getrandbits(110)) / D(2 ** 110)
    return C34.plus(WIDE.add(D(lo), WIDE.multiply(WIDE.subtract(D(hi), D(lo)), f)))


def log_uniform(rng, lo, hi):
    a, b = D(lo).log10(WIDE), D(hi).log10(WIDE)
    e = uniform(rng, a, b)
    return C34.plus(WIDE.power(D(10), e))


# The wide sine and cosine rows allow 6E-34 x |x|: the reduction rounds the
# product n x 2 pi to 34 digits at the scale of x (up to half a unit of x's
# last place, 5E-34 x |x| when x's leading digit is 1) and n carries the
# stored constant's error of about 2.3E-34 per turn.
# name, function, sampler, lo, hi, signed, kind, limit, slope
ROWS = [
    ("exp_series", "exp", uniform, "-1E-3", "1E-3", False, "ulp", 12, 0),
    ("exp_reduced", "exp", uniform, "-2.3", "2.3", False, "ulp", 12, 0),
    ("exp_wide", "exp", uniform, "-700", "700", False, "ulp", 12, 0),
    ("exp_large", "exp", uniform, "1000", "14000", True, "ulp", 12, 0),
    ("ln_near_one", "ln", uniform, "0.99", "1.01", False, "ulp", 8, 0),
    ("ln_0.1_0.99", "ln", uniform, "0.1", "0.99", False, "ulp", 30, 0),
    ("ln_small", "ln", log_uniform, "1E-300", "0.1", False, "ulp", 8, 0),
    ("ln_large", "ln", log_uniform, "1.01", "1E300", False, "ulp", 8, 0),
    ("sin_pi/4", "sin", uniform, "-0.785398163397448309615660845819875", "0.785398163397448309615660845819875",
     False, "ulp", 8, 0),
    ("cos_pi/4", "cos", uniform, "-0.785398163397448309615660845819875", "0.785398163397448309615660845819875",
     False, "ulp", 8, 0),
    ("tan_pi/4", "tan", uniform, "-0.785398163397448309615660845819875", "0.785398163397448309615660845819875",
     False, "ulp", 20, 0),
    ("sin_to_1E6", "sin", log_uniform, "0.7853981633974483096156608458198758", "1E6", True, "abs", "4E-33", "6E-34"),
    ("cos_to_1E6", "cos", log_uniform, "0.7853981633974483096156608458198758", "1E6", True, "abs", "4E-33", "6E-34"),
    ("asin_0.99", "asin", uniform, "-0.99", "0.99", False, "ulp", 30, 0),
    ("asin_beyond", "asin", uniform, "0.99", "1", True, "abs", "1E-26", 0),
    ("acos_0.99", "acos", uniform, "-0.99", "0.99", False, "ulp", 30, 0),
    ("acos_beyond", "acos", uniform, "0.99", "1", True, "abs", "1E-26", 0),
    ("atan_wide", "atan", log_uniform, "1E-30", "1E30", True, "ulp", 140, 0),
    ("atanh", "atanh", uniform, "-0.999", "0.999", False, "ulp", 50, 0),
    ("atanh_small", "atanh", log_uniform, "1E-25", "0.01", True, "ulp", 50, 0),
    ("sinh_0.01", "sinh", uniform, "-0.01", "0.01", False, "ulp", 12, 0),
    ("sinh_1", "sinh", uniform, "0.01", "1", True, "ulp", 12, 0),
    ("sinh_100", "sinh", uniform, "1", "100", True, "ulp", 12, 0),
    ("sinh_10000", "sinh", uniform, "100", "10000", True, "ulp", 12, 0),
    ("cosh_1", "cosh", uniform, "-1", "1", False, "ulp", 12, 0),
    ("cosh_10000", "cosh", uniform, "1", "10000", True, "ulp", 12, 0),
    ("tanh_0.01", "tanh", uniform, "-0.01", "0.01", False, "ulp", 12, 0),
    ("tanh_1", "tanh", uniform, "0.01", "1", True, "ulp", 12, 0),
    ("tanh_100", "tanh", uniform, "1", "100", True, "ulp", 12, 0),
    ("asinh_wide", "asinh", log_uniform, "1E-25", "1E25", True, "ulp", 12, 0),
    ("acosh_1.01", "acosh", log_uniform, "1.01", "1E25", False, "ulp", 8, 0),
    ("acosh_below_1.01", "acosh", uniform, "1", "1.01", False, "abs", "2E-33", 0),
]

COUNT = 200


def main():
    rng = random.Random(4242)
    out = sys.stdout
    for name, func, sampler, lo, hi, signed, kind, limit, slope in ROWS:
        out.write("@row\t%s\t%s\t%s\t%s\t%s\n" % (name, func, kind, limit, slope))
        for _ in range(COUNT):
            x = sampler(rng, lo, hi)
            if signed and rng.random() < 0.5:
                x = x.copy_negate()
            out.write("%s\t%s\t%s\n" % (name, x, reference(func, x)))


if __name__ == "__main__":
    main()
