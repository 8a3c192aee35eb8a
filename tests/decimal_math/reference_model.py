#!/usr/bin/env python3
"""Reference model of the decimal elementary functions and the fixed-point
CORDIC core, on Python's decimal module at decimal128 settings (34 digits,
Emax 6144, Emin -6143, clamp 1) and plain integers for the fixed point. Every
function performs the same operations in the same order as the C++ code, under
a context whose rounding mode and flags stand for the thread's, so results,
exponents, flags and errno must agree bit for bit.

  python3 tests/decimal_math/reference_model.py > tests/decimal_math/data/model_cases.txt

Output lines: NAME <TAB> MODE <TAB> ARG1 [<TAB> ARG2] <TAB> RESULT <TAB> FLAGS <TAB> ERRNO
(for the core: fixed-point values as signed decimal integers).
"""
import decimal
import math
import random
import sys
from decimal import Decimal as D

MODES = {0: decimal.ROUND_CEILING, 2: decimal.ROUND_HALF_UP, 3: decimal.ROUND_HALF_EVEN,
         5: decimal.ROUND_DOWN, 6: decimal.ROUND_FLOOR}
FLAG_BITS = [(decimal.Inexact, 0x01), (decimal.DivisionByZero, 0x02), (decimal.Underflow, 0x04),
             (decimal.Overflow, 0x08), (decimal.InvalidOperation, 0x10)]

C = None          # the "thread's context"
ERRNO = [0]


def new_context(mode):
    return decimal.Context(prec=34, Emax=6144, Emin=-6143, clamp=1, rounding=MODES[mode], traps=[])


def flags_of(c):
    return sum(bit for sig, bit in FLAG_BITS if c.flags[sig])


# ---- layer operations -------------------------------------------------------
def add(a, b): return C.add(a, b)
def sub(a, b): return C.subtract(a, b)
def mul(a, b): return C.multiply(a, b)
def div(a, b): return C.divide(a, b)
def neg(a):
    # The layer's negation: 0 - x, and any zero is -0 under rounding to floor.
    r = C.minus(a)
    if r.is_zero() and C.rounding == decimal.ROUND_FLOOR:
        r = r.copy_abs().copy_negate()
    return r
def fabs(a): return C.abs(a)
def rint(a): return C.to_integral_exact(a)
def isnan(a): return a.is_nan()
def isinf(a): return a.is_infinite()
def isfinite(a): return a.is_finite()
def iszero(a): return a.is_zero()
def signbit(a): return a.is_signed()
def eq(a, b): return not a.is_nan() and not b.is_nan() and a.compare_total(a) == 0 and a == b
def lt(a, b): return not a.is_nan() and not b.is_nan() and a < b
def gt(a, b): return not a.is_nan() and not b.is_nan() and a > b
def lte(a, b): return not a.is_nan() and not b.is_nan() and a <= b
def gte(a, b): return not a.is_nan() and not b.is_nan() and a >= b
def isnegative(a): return lt(a, D(0))
def ispositive(a): return gt(a, D(0))
def plus_nan(a): return C.plus(a)
def copyabs(a): return a.copy_abs()
def copyneg(a): return a.copy_negate()


def scaleb(x, n):  # decNumber's ScaleB by a decimal
    return C.scaleb(x, n)


def scalbnd(x, n):  # the layer's guarded ScaleB by an int
    if n < -12356:
        return D(0)
    return C.scaleb(x, D(n))


def to_int32_down(v):
    if not v.is_finite():
        C.flags[decimal.InvalidOperation] = True
        return 0
    i = int(v)  # truncation
    if i < -2**31 or i >= 2**31:
        C.flags[decimal.InvalidOperation] = True
        return 0
    return i


def ilogb(x):
    return to_int32_down(C.logb(x))


def from_double(d):
    # Shortest digits of the double as coefficient, exponent decpt - ndigits.
    sign, digits, exp = D(repr(d)).as_tuple()
    digits = list(digits)
    while len(digits) > 1 and digits[-1] == 0:
        digits.pop()
        exp += 1
    while len(digits) > 1 and digits[0] == 0:
        digits.pop(0)
    return D((sign, tuple(digits), exp))


def sqrtd(x):
    if x.is_zero():
        return x
    if x.is_nan():
        return C.plus(x)
    if x.is_signed():
        C.flags[decimal.InvalidOperation] = True
        return D("NaN")
    if x.is_infinite():
        return x
    h = int(ilogb(x) / 2)
    m = scalbnd(x, -2 * h)
    d = float(str(m))
    y = scalbnd(from_double(math.sqrt(d)), h)
    for _ in range(2):
        y = mul(add(y, div(x, y)), D("0.5"))
    return y


def settled(new, s, addend):
    if eq(new, s):
        return True
    if C.rounding not in (decimal.ROUND_CEILING, decimal.ROUND_FLOOR):
        return False
    probe = C.copy()
    probe.rounding = decimal.ROUND_HALF_EVEN
    return eq(probe.add(s, addend), s)


# ---- fixed point ---------------------------------------------------------------
M128 = (1 << 128) - 1
ONE = 10 ** 37
TWO = 2 * ONE
MHALF_LN10 = -11512925464970228420089957273421821038
MHALF_LN5 = -8047189562170501873003796666130938198
START = 13942975142373869529821657538482224128


def wrap(v):
    v &= M128
    return v - (1 << 128) if v >> 127 else v


def atanh_table():
    c = decimal.Context(prec=120)
    out = []
    for i in range(1, 124):
        t = c.divide(1, c.power(D(2), i))
        a = c.multiply(D("0.5"), c.ln(c.divide(c.add(1, t), c.subtract(1, t))))
        out.append(int(c.multiply(a, ONE).to_integral_value(rounding=decimal.ROUND_HALF_EVEN)))
    return out


TABLE = atanh_table()
SCHEDULE = []
for s in range(1, 124):
    SCHEDULE.append(s)
    if s in (1, 4, 13, 40, 121):
        SCHEDULE.append(s)
assert len(SCHEDULE) == 128


def to_fixed(x):
    if not x.is_finite() or x.is_zero():
        return 0
    sign, digits, exp = x.as_tuple()
    digits = list(digits) + [0] * (34 - len(digits))  # not needed for value; keep 34
    sign, digits, exp = x.as_tuple()
    v = int("".join(map(str, digits)))
    shift = exp + 37
    if shift >= 0:
        v *= 10 ** shift
    else:
        v //= 10 ** (-shift)
    return wrap(-v if sign else v)


TWO64 = D(2 ** 64)


def from_fixed(v):
    v = wrap(v)
    negative = v < 0
    mag = -v if negative else v
    q, r = divmod(mag, 10 ** 9)
    qd = add(mul(D(q >> 64), TWO64), D(q & ((1 << 64) - 1)))
    res = add(scalbnd(qd, -28), scalbnd(D(r), -37))
    if negative:
        res = neg(res)
    return res


def cordic_exp(z):
    x = START
    for j, s in enumerate(SCHEDULE):
        t = TABLE[s - 1]
        if z >= 0:
            x, z = wrap(x + (x >> s)), wrap(z - t)
        else:
            x, z = wrap(x - (x >> s)), wrap(z + t)
    return x


def cordic_rotate(z):
    x, y = START, 0
    for s in SCHEDULE:
        t = TABLE[s - 1]
        if z >= 0:
            x, y, z = wrap(x + (y >> s)), wrap(y + (x >> s)), wrap(z - t)
        else:
            x, y, z = wrap(x - (y >> s)), wrap(y - (x >> s)), wrap(z + t)
    return x, y, z


def cordic_vector(x, y, z):
    for s in SCHEDULE:
        t = TABLE[s - 1]
        if y < 0:
            x, y, z = wrap(x + (y >> s)), wrap(y + (x >> s)), wrap(z - t)
        else:
            x, y, z = wrap(x - (y >> s)), wrap(y - (x >> s)), wrap(z + t)
    return x, y, z


# ---- exponential, logarithm, power --------------------------------------------
LOG10E = D("0.4342944819032518276511289189166051")
LN10_HI = D("2.302585092994045684017991454000000")
LN10_LO = D("6.843642076011014886287729760E-28")
LN10 = D("2.302585092994045684017991454684364")
LN2 = D("0.6931471805599453094172321214581766")
SNAN = D("sNaN")
HALF = D("0.5")
ONE_D = D(1)
ZERO = D(0)


def exp_reduced(x, q):
    t = mul(x, LOG10E)
    n = rint(t)
    if gt(n, D(12356)):
        return scalbnd(q if q is not None else ONE_D, 12356)
    r = sub(sub(x, mul(n, LN10_HI)), mul(n, LN10_LO))
    if gt(copyabs(r), D("1.6")):
        near = C.copy()
        near.rounding = decimal.ROUND_HALF_EVEN
        near.clear_flags()
        n = near.to_integral_exact(t)
        for sig, _ in FLAG_BITS:
            if near.flags[sig]:
                C.flags[sig] = True
        r = sub(sub(x, mul(n, LN10_HI)), mul(n, LN10_LO))
    er = from_fixed(cordic_exp(to_fixed(r)))
    if q is not None:
        er = mul(er, q)
    if lt(n, D(-12356)):
        return D(0)
    return scaleb(er, n)


def exp_series(x):
    s, term, n = ONE_D, x, 1
    while True:
        new = add(s, term)
        if settled(new, s, term):
            return new
        s = new
        n += 1
        term = mul(div(term, D(n)), x)


def d_exp(x):
    if isnan(x):
        return x
    if gt(x, D(15000)):
        return div(ONE_D, ZERO)
    if gt(x, D("-1E-3")) and lte(x, D("1E-3")):
        return exp_series(x)
    if lte(x, D(-15000)):
        return D(0)
    return exp_reduced(x, None)


def log1p_series(y):
    s, power, n = y, y, 1
    while True:
        power = mul(power, y)
        part = div(power, D(n + 1))
        new = sub(s, part)
        if settled(new, s, copyneg(part)):
            return new
        power = mul(power, y)
        n += 2
        s = new
        part = div(power, D(n))
        new = add(s, part)
        if settled(new, s, part):
            return new
        s = new


def frexp(x):
    e = C.logb(x)
    m = scaleb(x, neg(e))
    return e, m


def d_ln(x):
    if isnan(x) or lte(x, ZERO):
        ERRNO[0] = 34
        return SNAN
    if isinf(x):
        return x
    if gt(x, D("0.99")) and lte(x, D("1.01")):
        return log1p_series(sub(x, ONE_D))
    if gt(x, D("0.1")) and lte(x, D("0.99")):
        e, m = frexp(x)
        if gt(m, D(5)):
            m = mul(m, HALF)
            z0 = MHALF_LN5
        else:
            z0 = MHALF_LN10
        d = ZERO
    else:
        e, m = frexp(x)
        d = mul(e, LN10)
        if gt(m, D(5)):
            m = mul(m, HALF)
            d = add(d, LN2)
        z0 = 0
    mf = to_fixed(m)
    _, _, z = cordic_vector(wrap(mf + ONE), wrap(mf - ONE), z0)
    return add(d, from_fixed(wrap(z << 1)))


def d_power(x, y):
    if iszero(y):
        return ONE_D
    if iszero(x):
        if isnan(y):
            return plus_nan(y)
        return D(0)
    return d_exp(mul(y, d_ln(x)))


# ---- trigonometric -------------------------------------------------------------
INV_2PI = D("0.1591549430918953357688837633725144")
TWO_PI = D("6.283185307179586476925286766559006")
PI = D("3.141592653589793238462643383279503")
PI_2 = D("1.570796326794896619231321691639751")
PI3_4 = D("2.356194490192344928846982537459627")
PI_4 = D("0.7853981633974483096156608458198757")
INV_SQRT2 = D("0.7071067811865475244008443621048490")


def reduce_2pi(x):
    n = rint(mul(x, INV_2PI))
    return sub(x, mul(n, TWO_PI))


def sin_series(r, start_one=False):
    if start_one:
        s, term, n = ONE_D, ONE_D, 0
    else:
        s, term, n = r, r, 1
    sq = mul(r, r)
    while True:
        term = mul(div(term, D((n + 1) * (n + 2))), sq)
        new = sub(s, term)
        if eq(new, s):
            return new
        s = new
        term = mul(div(term, D((n + 3) * (n + 4))), sq)
        new = add(s, term)
        if eq(new, s):
            return new
        s = new
        n += 4


def cos_series(r):
    return sin_series(r, True)


def outside_reduction(x):
    if not isfinite(x):
        return SNAN
    if gte(copyabs(x), D("1E33")):
        C.flags[decimal.InvalidOperation] = True
        return D("NaN")
    return None


def d_sin(x):
    o = outside_reduction(x)
    if o is not None:
        return o
    r = reduce_2pi(x)
    if signbit(r):
        if lt(r, PI3_4.copy_negate()):
            return sin_series(sub(PI.copy_negate(), r))
        if lt(r, PI_4.copy_negate()):
            return neg(cos_series(add(r, PI_2)))
        return sin_series(r)
    if gt(r, PI3_4):
        return sin_series(sub(PI, r))
    if gt(r, PI_4):
        return cos_series(sub(r, PI_2))
    return sin_series(r)


def d_cos(x):
    o = outside_reduction(x)
    if o is not None:
        return o
    r = reduce_2pi(x)
    if signbit(r):
        if lt(r, PI3_4.copy_negate()):
            return neg(cos_series(add(r, PI)))
        if lt(r, PI_4.copy_negate()):
            return sin_series(add(r, PI_2))
        return cos_series(r)
    if gt(r, PI3_4):
        return neg(cos_series(sub(r, PI)))
    if gt(r, PI_4):
        return sin_series(sub(PI_2, r))
    return cos_series(r)


def d_tan(x):
    o = outside_reduction(x)
    if o is not None:
        return o
    c = d_cos(x)
    s = d_sin(x)
    return div(s, c)


def outside_unit(x):
    return not isnan(x) and (lt(x, D(-1)) or gt(x, ONE_D))


def asin_series(x):
    if outside_unit(x):
        ERRNO[0] = 34
        return SNAN
    sq = mul(x, x)
    s, term, new = x, x, x
    for n in range(1, 20001):
        k = 2 * n
        term = mul(term, div(mul(sq, D((k - 1) * (k - 1))), D((k + 1) * k)))
        new = add(s, term)
        if not isfinite(new) or settled(new, s, term):
            return new
        s = new
    return new


def d_asin(x):
    if outside_unit(x):
        ERRNO[0] = 34
        return SNAN
    if gt(x, ZERO):
        if lt(x, INV_SQRT2):
            return asin_series(x)
        return sub(PI_2, asin_series(sqrtd(sub(ONE_D, mul(x, x)))))
    if gt(x, INV_SQRT2.copy_negate()):
        return neg(asin_series(neg(x)))
    return sub(asin_series(sqrtd(sub(ONE_D, mul(x, x)))), PI_2)


def d_acos(x):
    if outside_unit(x):
        ERRNO[0] = 34
        return SNAN
    return sub(PI_2, d_asin(x))


def d_atan(x):
    if isnan(x):
        return x
    offset, factor = ZERO, ONE_D
    if gt(fabs(x), ONE_D):
        offset = PI_2 if ispositive(x) else PI_2.copy_negate()
        x = div(ONE_D, x)
        factor = D(-1)
    while gt(fabs(x), D("0.25")):
        t = div(D(-1), x)
        root = sqrtd(add(mul(t, t), ONE_D))
        x = add(t, root) if isnegative(t) else sub(t, root)
        factor = mul(factor, D(2))
    s, term, n = x, x, 1
    q = neg(mul(x, x))
    while True:
        term = mul(term, q)
        n += 2
        new = add(s, div(term, D(n)))
        if eq(new, s):
            break
        s = new
    return add(offset, mul(factor, new))


def d_atan2(y, x):
    if gt(x, ZERO):
        return d_atan(div(y, x))
    if not iszero(x):
        a = d_atan(div(y, x))
        return sub(a, PI) if isnegative(y) else add(a, PI)
    if isnan(y):
        return plus_nan(y)
    if isnegative(y):
        return PI_2.copy_negate()
    if not iszero(y):
        return PI_2
    raise ValueError("error 11")


def d_hypot(a, b):
    if isinf(a) or isinf(b):
        return D("Infinity")
    if isnan(a) or isnan(b):
        return plus_nan(a if isnan(a) else b)
    a, b = copyabs(a), copyabs(b)
    if lt(b, a):
        r = div(b, a)
        return mul(a, sqrtd(add(ONE_D, mul(r, r))))
    if iszero(b):
        return D(0)
    r = div(a, b)
    return mul(b, sqrtd(add(ONE_D, mul(r, r))))


# ---- hyperbolic ----------------------------------------------------------------
TANH_NUM = [1, 2, 17, 62, 1382, 21844, 929569]
TANH_DEN = [3, 15, 315, 2835, 155925, 6081075, 638512875]


def d_sinh(x):
    a = fabs(x)
    if gt(a, D(100)):
        if isinf(a):
            return D("-Infinity") if signbit(x) else D("Infinity")
        r = exp_reduced(a, HALF)
        return neg(r) if signbit(x) else r
    if gt(a, ONE_D):
        e = d_exp(x)
        return mul(sub(e, div(ONE_D, e)), HALF)
    if gt(a, D("0.01")):
        return from_fixed(cordic_rotate(to_fixed(x))[1])
    sq = mul(x, x)
    s, term, n = x, x, 1
    while True:
        term = mul(sq, div(term, D((n + 1) * (n + 2))))
        new = add(s, term)
        n += 2
        if not isfinite(new) or settled(new, s, term):
            return new
        s = new


def d_cosh(x):
    a = fabs(x)
    if gt(a, D(100)):
        if isinf(a):
            return D("Infinity")
        return exp_reduced(a, HALF)
    e = d_exp(a)
    return mul(add(e, div(ONE_D, e)), HALF)


def d_tanh(x):
    a = fabs(x)
    if gt(a, D(100)):
        return D(-1) if signbit(x) else ONE_D
    if gt(a, ONE_D):
        e = d_exp(add(x, x))
        return div(sub(e, ONE_D), add(e, ONE_D))
    if gt(a, D("0.01")):
        cx, cy, _ = cordic_rotate(to_fixed(x))
        return div(from_fixed(cy), from_fixed(cx))
    s, term, new = x, x, x
    q = neg(mul(x, x))
    for k in range(7):
        term = mul(term, q)
        new = add(s, div(mul(D(TANH_NUM[k]), term), D(TANH_DEN[k])))
        if eq(new, s):
            break
        s = new
    return new


def d_atanh(x):
    if isnan(x) or lte(x, D(-1)) or gte(x, ONE_D):
        ERRNO[0] = 34
        return SNAN
    a = fabs(x)
    if lt(a, D("0.01")):
        return mul(log1p_series(div(add(x, x), sub(ONE_D, x))), HALF)
    e1, m1 = frexp(add(ONE_D, x))
    e2, m2 = frexp(sub(ONE_D, x))
    if gt(m1, D(5)):
        m1 = scalbnd(m1, -1)
        e1 = add(e1, ONE_D)
    elif gt(m2, D(5)):
        m2 = scalbnd(m2, -1)
        e2 = add(e2, ONE_D)
    f1, f2 = to_fixed(m1), to_fixed(m2)
    _, _, z = cordic_vector(wrap(f1 + f2), wrap(f1 - f2), 0)
    return add(from_fixed(z), mul(mul(sub(e1, e2), HALF), LN10))


def d_asinh(x):
    negative = signbit(x)
    if negative:
        x = neg(x)
    if lt(x, D("1E20")):
        if lt(x, D("1E-20")):
            r = x
        elif gt(x, ONE_D):
            r = d_ln(add(x, sqrtd(add(mul(x, x), ONE_D))))
        else:
            q = div(mul(x, x), add(ONE_D, sqrtd(add(mul(x, x), ONE_D))))
            if lt(x, D("0.01")):
                r = log1p_series(add(x, q))
            else:
                y = to_fixed(add(x, q))
                _, _, z = cordic_vector(wrap(y + TWO), y, 0)
                r = from_fixed(wrap(z << 1))
    else:
        r = add(d_ln(x), LN2)
    return neg(r) if negative else r


def d_acosh(x):
    if gte(x, ONE_D) and lt(x, D("1E20")):
        return d_ln(add(x, sqrtd(mul(add(x, ONE_D), sub(x, ONE_D)))))
    if gte(x, D("1E20")) or isnan(x):
        return add(d_ln(x), LN2)
    ERRNO[0] = 34
    return SNAN


FUNCS = {
    "exp": d_exp, "ln": d_ln, "power": d_power, "sin": d_sin, "cos": d_cos, "tan": d_tan,
    "asin": d_asin, "acos": d_acos, "atan": d_atan, "atan2": d_atan2, "hypot": d_hypot,
    "sinh": d_sinh, "cosh": d_cosh, "tanh": d_tanh, "atanh": d_atanh, "asinh": d_asinh,
    "acosh": d_acosh, "reduce_2pi": reduce_2pi, "log1p_series": log1p_series,
    "exp_series": exp_series,
}


def evaluate(name, mode, args):
    """(result text, flags, errno) of one function call."""
    global C
    C = new_context(mode)
    ERRNO[0] = 0
    result = FUNCS[name](*args)
    return str(result), flags_of(C), ERRNO[0]


def evaluate_core(name, mode, arg):
    global C
    C = new_context(mode)
    if name == "to_fixed":
        out = str(to_fixed(D(arg)))
    elif name == "from_fixed":
        out = str(from_fixed(int(arg)))
    elif name == "cordic_exp":
        out = str(cordic_exp(int(arg)))
    elif name == "cordic_rotate":
        x, y, z = cordic_rotate(int(arg))
        out = "%d,%d,%d" % (x, y, z)
    elif name == "cordic_vector":
        x, y, z = (int(p) for p in arg.split(","))
        x, y, z = cordic_vector(x, y, z)
        out = "%d,%d,%d" % (x, y, z)
    return out, flags_of(C), 0


# ---- seeded arguments ----------------------------------------------------------
def near(edge, rng):
    """Arguments on both sides of a band edge: the edge, one unit in the 34th
    digit either side, and a few relative offsets."""
    e = D(edge)
    c = decimal.Context(prec=34)
    out = [e, c.next_plus(e), c.next_minus(e)]
    for rel in ("1E-20", "1E-8", "1E-3"):
        out.append(c.multiply(e, c.add(1, D(rel))))
        out.append(c.multiply(e, c.subtract(1, D(rel))))
    out.append(c.multiply(e, D(str(rng.uniform(0.5, 2.0)))))
    return out


def random_digits(rng, lo, hi):
    c = decimal.Context(prec=34)
    f = D(rng.getrandbits(113)) / D(2 ** 113)
    return c.plus(c.add(D(lo), c.multiply(c.subtract(D(hi), D(lo)), f)))


EDGES = {
    "exp": ["1E-3", "15000", "1", "0.5", "100", "-15000", "-14200", "2.3"],
    "ln": ["0.99", "1.01", "0.1", "1", "5", "10", "1E-20", "1E20", "0.05", "0.5"],
    "sin": ["0.7853981633974483096156608458198757", "2.356194490192344928846982537459627", "1", "100", "1E20",
            "3.141592653589793238462643383279503", "7"],
    "cos": ["0.7853981633974483096156608458198757", "2.356194490192344928846982537459627", "1", "100", "1E6",
            "3.141592653589793238462643383279503"],
    "tan": ["0.7853981633974483096156608458198757", "2.356194490192344928846982537459627", "1", "1.5"],
    "asin": ["0.7071067811865475244008443621048490", "0.99", "0.5", "0.01", "1"],
    "acos": ["0.7071067811865475244008443621048490", "0.99", "0.5", "1"],
    "atan": ["0.25", "1", "0.01", "100", "1E20", "1E-20"],
    "sinh": ["0.01", "1", "100", "1E-3", "0.5", "50", "30000"],
    "cosh": ["0.01", "1", "100", "3", "30000"],
    "tanh": ["0.01", "1", "100", "0.001", "0.5", "50"],
    "atanh": ["0.01", "0.5", "0.93", "0.99", "1E-20"],
    "asinh": ["1E-20", "0.01", "1", "1E20", "0.5", "100"],
    "acosh": ["1", "1.01", "2", "100", "1E20"],
}
SPECIALS = ["0", "-0", "NaN", "sNaN", "Infinity", "-Infinity"]


def main():
    rng = random.Random(20261216)
    out = sys.stdout
    # Core rows.
    core_args = ["1", "-0.5", "0", "1.23456789012345678901234567890123E-5", "17.01", "-17.01", "1E-37",
                 "-1E-37", "9E-38", "3.141592653589793238462643383279503", "-2.718281828459045235360287471352662",
                 "1.5E+1", "123456789012345678901234567890.1234"]
    for a in core_args:
        out.write("to_fixed\t3\t%s\t%s\t%d\t%d\n" % ((a,) + evaluate_core("to_fixed", 3, a)))
    fixed_args = [10 ** 37, 1, -15 * 10 ** 36, -(1 << 127), (1 << 127) - 1, 0, -1, 123456789 * 10 ** 20 + 987654321,
                  -(10 ** 37) - 5, 5 * 10 ** 36 + 5, 31415926535897932384626433832795028841]
    for _ in range(20):
        fixed_args.append(wrap(rng.getrandbits(128)))
    for mode in MODES:
        for v in fixed_args:
            out.write("from_fixed\t%d\t%d\t%s\t%d\t%d\n" % ((mode, v) + evaluate_core("from_fixed", mode, str(v))))
    zs = [10 ** 37, 0, -(10 ** 37), 16 * 10 ** 36, -16 * 10 ** 36, 1151292546497022842008995727342182103]
    for _ in range(10):
        zs.append(rng.randrange(-16 * 10 ** 36, 16 * 10 ** 36))
    for z in zs:
        out.write("cordic_exp\t3\t%d\t%s\t%d\t%d\n" % ((z,) + evaluate_core("cordic_exp", 3, str(z))))
        out.write("cordic_rotate\t3\t%d\t%s\t%d\t%d\n" % ((z,) + evaluate_core("cordic_rotate", 3, str(z))))
    vecs = ["%d,0,0" % TWO, "%d,%d,0" % (3 * ONE, ONE), "%d,%d,%d" % (6 * ONE, -4 * ONE, MHALF_LN10)]
    for _ in range(10):
        m = rng.randrange(ONE, 5 * ONE)
        vecs.append("%d,%d,0" % (m + ONE, m - ONE))
    for v in vecs:
        out.write("cordic_vector\t3\t%s\t%s\t%d\t%d\n" % ((v,) + evaluate_core("cordic_vector", 3, v)))

    # Function rows.
    def emit(name, mode, args):
        text, flags, err = evaluate(name, mode, [D(a) for a in args])
        out.write("%s\t%d\t%s\t%s\t%d\t%d\n" % (name, mode, "\t".join(args), text, flags, err))

    for name, edges in EDGES.items():
        args = list(SPECIALS)
        for edge in edges:
            for v in near(edge, rng):
                args.append(str(v))
                args.append(str(-v))
        seen = set()
        for mode in MODES:
            for a in args:
                if (a, mode) in seen:
                    continue
                seen.add((a, mode))
                emit(name, mode, [a])
    # Series helpers and the reduction directly.
    for mode in MODES:
        for a in ["1E-3", "-1E-3", "0.0005", "-0.0007", "0"]:
            emit("exp_series", mode, [a])
        for a in ["0.01", "-0.01", "0.005", "-0.011", "0"]:
            emit("log1p_series", mode, [a])
        for a in ["7", "-7", "3.2", "100.5", "1E10"]:
            emit("reduce_2pi", mode, [a])
    # Two-argument functions.
    pairs_power = [("2", "10"), ("NaN", "0"), ("0", "-1"), ("0", "NaN"), ("-8", "1"), ("10", "0.5"),
                   ("1.5", "-3.25"), ("1E10", "100"), ("0.5", "20000"), ("7", "1E-3")]
    pairs_atan2 = [("1", "0"), ("-1", "0"), ("0", "-1"), ("NaN", "0"), ("NaN", "-0"), ("1", "NaN"),
                   ("3", "4"), ("-3", "-4"), ("3", "-4"), ("1E-20", "1"), ("-0", "-1"), ("1", "1E-20")]
    pairs_hypot = [("3", "4"), ("4", "3"), ("0", "0"), ("NaN", "0"), ("0", "NaN"), ("Infinity", "Infinity"),
                   ("Infinity", "NaN"), ("-3", "4"), ("1E-20", "1"), ("1", "1"), ("5E3000", "5E3000")]
    for _ in range(10):
        pairs_power.append((str(random_digits(rng, "0.01", "50")), str(random_digits(rng, "-20", "20"))))
        pairs_atan2.append((str(random_digits(rng, "-10", "10")), str(random_digits(rng, "-10", "10"))))
        pairs_hypot.append((str(random_digits(rng, "0", "10")), str(random_digits(rng, "0", "10"))))
    for mode in MODES:
        for p in pairs_power:
            emit("power", mode, list(p))
        for p in pairs_atan2:
            emit("atan2", mode, list(p))
        for p in pairs_hypot:
            emit("hypot", mode, list(p))


if __name__ == "__main__":
    main()
