#!/usr/bin/env python3
"""Time Python's decimal module (its C implementation) on exp and ln of 4096
seeded 34-digit values at decimal128 settings, net of one Context.plus call
(the cost of a call into the module), for comparison with decimal_math_bench.

  python3 bench/decimal_math/python_decimal_timing.py
"""
import decimal
import random
import timeit

CTX = decimal.Context(prec=34, Emax=6144, Emin=-6143, clamp=1, rounding=decimal.ROUND_HALF_EVEN)
COUNT = 4096


def values(seed, lo, hi, log_scale):
    rng = random.Random(seed)
    out = []
    for _ in range(COUNT):
        if log_scale:
            digits = str(rng.randrange(10 ** 33, 10 ** 34))
            out.append(decimal.Decimal("%s.%sE%d" % (digits[0], digits[1:], int(rng.uniform(lo, hi)))))
        else:
            out.append(CTX.plus(decimal.Decimal("%.15f%016d" % (rng.uniform(lo, hi), rng.randrange(10 ** 16)))))
    return out


def per_call_ns(func, xs, repeat=5):
    def run():
        for x in xs:
            func(x)
    best = min(timeit.repeat(run, number=1, repeat=repeat))
    return best / len(xs) * 1e9


def main():
    exp_in = values(1, -60, 60, False)
    ln_in = values(2, -20, 20, True)
    base = per_call_ns(CTX.plus, exp_in)
    for name, func, xs in (("exp", CTX.exp, exp_in), ("ln", CTX.ln, ln_in)):
        ns = per_call_ns(func, xs)
        print("%-4s %9.1f ns per call, %9.1f ns net of Context.plus (%.1f ns)" % (name, ns, ns - base, base))


if __name__ == "__main__":
    main()
