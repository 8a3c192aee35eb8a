#!/usr/bin/env python3
"""Writes dec128_vectors.txt: decimal128 results computed with Python's decimal
module (34 digits, half-even), independently of the decimal layer, for the
Dec128 test program. Fixed seed: rerunning gives the same file.

Line format: op|a|b|expected, with values in Dec128's text form (sign, one
digit, ".", 33 digits, "E", exponent) or, for comparisons and integer
conversions, a plain integer.
"""
import random
import sys
from decimal import Decimal, Context, ROUND_HALF_EVEN, ROUND_HALF_UP, ROUND_FLOOR, ROUND_CEILING, ROUND_DOWN

CTX = Context(prec=34, rounding=ROUND_HALF_EVEN, Emax=6144, Emin=-6143)


def text(d):
    s = "{:.33E}".format(d)
    mant, exp = s.split("E")
    return mant + "E" + str(int(exp))


def operand(rng):
    kind = rng.randrange(5)
    sign = "-" if rng.random() < 0.4 else ""
    if kind == 0:
        return Decimal(sign + str(rng.randrange(1, 10**rng.randrange(1, 10))))
    if kind == 1:  # long coefficients, moderate exponents
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(20, 35)))
        return Decimal(sign + "1" + digits[1:] + "E" + str(rng.randrange(-40, 40)))
    if kind == 2:  # short decimals
        return Decimal(sign + str(rng.randrange(1, 100000)) + "E" + str(rng.randrange(-8, 3)))
    if kind == 3:  # halves, where rounding modes differ
        return Decimal(sign + str(rng.randrange(0, 1000)) + ".5")
    digits = "".join(rng.choice("0123456789") for _ in range(34))
    return Decimal(sign + "9" + digits[1:] + "E" + str(rng.randrange(-20, 5)))


def main():
    rng = random.Random(20261216)
    out = []
    for _ in range(120):
        a, b = operand(rng), operand(rng)
        for op, f in (("add", CTX.add), ("sub", CTX.subtract), ("mul", CTX.multiply), ("div", CTX.divide)):
            r = f(a, b)
            if r != 0:
                out.append(f"{op}|{text(a)}|{text(b)}|{text(r)}")
        if abs(CTX.divide(a, b)) < Decimal(10) ** 30:
            r = CTX.remainder(a, b)  # truncated quotient: sign of a, like fmod
            if r != 0:
                out.append(f"rem|{text(a)}|{text(b)}|{text(r)}")
        out.append(f"cmp|{text(a)}|{text(b)}|{(a > b) - (a < b)}")
    for _ in range(60):
        a = operand(rng)
        for op, mode in (("rint", ROUND_HALF_EVEN), ("rintaway", ROUND_HALF_UP), ("floor", ROUND_FLOOR),
                         ("ceil", ROUND_CEILING), ("trunc", ROUND_DOWN)):
            r = a.to_integral_value(rounding=mode, context=CTX)
            if r != 0:
                out.append(f"{op}|{text(a)}||{text(r)}")
        k = rng.randrange(1, 35)
        for op, mode in (("round", ROUND_HALF_EVEN), ("roundaway", ROUND_HALF_UP)):
            r = a.quantize(Decimal(1).scaleb(a.adjusted() - k + 1), rounding=mode, context=CTX)
            if r != 0:
                out.append(f"{op}|{text(a)}|{k}|{text(CTX.plus(r))}")
        if abs(a) < 2**31:
            out.append(f"toint32|{text(a)}||{int(a)}")
        if abs(a) < 2**63:
            out.append(f"toint64|{text(a)}||{int(a)}")
    for v in (0, 1, -1, 2**31 - 1, -(2**31), 2**63 - 1, -(2**63), 2**64 - 1, 123456789012345678):
        out.append(f"fromint|{v}||{text(Decimal(v))}" if v != 0 else "fromint|0||0")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
