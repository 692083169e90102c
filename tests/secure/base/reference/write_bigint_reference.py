#!/usr/bin/env python3
"""Writes the big-integer differential cases into the folder given as argument, one case a line:
operation|a|b|c|expected, values in signed hexadecimal. bigint_cases.txt is the short run (operands
mostly of 512 bits or less), bigint_cases_long.txt (with --long) the long one (operands to 8192
bits). Also writes gf2m_cases.txt from a carry-less model over the SEC 2 binary-field polynomials;
the long step checks that the MODP primes and their (p - 1) / 2 are probable primes."""
import os
import random
import sys

WORD_BITS = 32


def hx(v):
    return "-" + format(-v, "x") if v < 0 else format(v, "x")


def operand(rng, max_bits, allow_negative=True):
    kind = rng.random()
    max_words = max(1, max_bits // WORD_BITS)
    if kind < 0.45:
        bits = rng.randint(1, max_bits)
        v = rng.getrandbits(bits) | (1 << (bits - 1))
    elif kind < 0.65:  # around word boundaries: 2^(32k) +- 1, 2^(32k) - c
        k = rng.randint(1, max_words)
        v = (1 << (WORD_BITS * k)) + rng.choice([-1, 0, 1, -rng.randint(1, 1 << 20)])
    elif kind < 0.85:  # top word 0x80000000 or 0xFFFFFFFF over random lower words
        k = rng.randint(1, max_words)
        top = rng.choice([0x80000000, 0xFFFFFFFF])
        v = (top << (WORD_BITS * (k - 1))) | rng.getrandbits(WORD_BITS * (k - 1))
    else:
        v = rng.randint(0, 1 << 40)
    if allow_negative and rng.random() < 0.3:
        v = -v
    return v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def digits(v, radix):
    alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    if v == 0:
        return "0"
    neg, v, out = v < 0, abs(v), []
    while v:
        v, d = divmod(v, radix)
        out.append(alphabet[d])
    return ("-" if neg else "") + "".join(reversed(out))


def be_bytes(v):
    return v.to_bytes(max(1, (v.bit_length() + 7) // 8), "big")


def case_lines(rng, max_bits, count, big_modpow):
    lines = []
    ops = ["add", "addi", "sub", "neg", "mul", "muli", "div", "mod", "modpow", "modinv", "shl", "shr",
           "tostr", "fromstr", "bytes", "padded", "le", "frombuf", "revtrim", "cmp", "testbit", "setbit",
           "bitcount"]
    big_left = big_modpow
    for i in range(count):
        op = ops[i % len(ops)]
        a = operand(rng, max_bits)
        b = operand(rng, max_bits)
        c, e = "", ""
        if op == "add":
            e = hx(a + b)
        elif op == "addi":
            b = rng.randint(-(1 << 63), (1 << 63) - 1)
            e = hx(a + b)
        elif op == "sub":
            e = hx(a - b)
        elif op == "neg":
            b, e = 0, hx(-a)
        elif op == "mul":
            e = hx(a * b)
        elif op == "muli":
            b = rng.randint(-(1 << 63), (1 << 63) - 1)
            e = hx(a * b)
        elif op == "div":
            b = b or 3
            e = hx(trunc_div(a, b))
        elif op == "mod":
            b = b or 3
            e = hx(a % abs(b))
        elif op == "modpow":
            bits = min(max_bits, 512)
            if big_left > 0 and rng.random() < 0.5:
                bits = rng.choice([1024, 2048, 3072, 4096, 8192][: 1 + sum(1 for x in (2048, 3072, 4096, 8192) if x <= max_bits)])
                big_left -= 1
            a = abs(operand(rng, bits + 64))
            b = abs(operand(rng, bits))
            m = abs(operand(rng, bits))
            if rng.random() < 0.7:
                m |= 1
            if m < 2:
                m = 1000003
            c, e = hx(m), hx(pow(a, b, m))
        elif op == "modinv":
            m = abs(operand(rng, min(max_bits, 1024)))
            if m < 2:
                m = 1009
            a = operand(rng, min(max_bits, 1024))
            try:
                e = hx(pow(a, -1, m))
            except ValueError:
                e = "none"
            b = m
        elif op in ("shl", "shr"):
            a = abs(a)
            b = rng.choice([0, 1, 31, 32, 33, 64, rng.randint(0, 300)])
            e = hx(a << b if op == "shl" else a >> b)
        elif op == "tostr":
            b = rng.randint(2, 36)
            e = digits(a, b)
        elif op == "fromstr":
            b = rng.randint(2, 36)
            text = digits(a, b)
            if rng.random() < 0.3:
                text = text.lower()
            if rng.random() < 0.3:
                text = (" " * rng.randint(0, 2)) + text.replace("-", "-000", 1) + "\t"
            c, e = text, hx(a)
            a = 0
        elif op in ("bytes", "le"):
            a = abs(a)
            if op == "bytes":
                e = be_bytes(a).hex()
            else:
                e = a.to_bytes(max(1, (a.bit_length() + 7) // 8), "little").hex()
        elif op == "padded":
            a = abs(a)
            need = max(1, (a.bit_length() + 7) // 8)
            b = need + rng.choice([0, 0, 1, 5])
            e = a.to_bytes(b, "big").hex()
        elif op in ("frombuf", "revtrim"):
            raw = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 80)))
            if raw and rng.random() < 0.5:
                raw = raw[: len(raw) // 2] + bytes(rng.randint(1, 6)) + raw[len(raw) // 2:]
            off = rng.randint(0, len(raw))
            cnt = rng.randint(0, len(raw) - off)
            part = raw[off: off + cnt]
            if op == "frombuf":
                e = hx(int.from_bytes(part, "big"))
            else:
                e = be_bytes(int.from_bytes(part, "little")).hex()
            a, b, c = raw.hex() or "-", off, cnt
            lines.append(f"{op}|{a}|{b}|{c}|{e}")
            continue
        elif op == "cmp":
            if rng.random() < 0.2:
                b = a
            e = str((a > b) - (a < b))
        elif op == "testbit":
            a = abs(a)
            b = rng.randint(0, a.bit_length() + 40)
            e = str((a >> b) & 1)
        elif op == "setbit":
            a = abs(a)
            b = rng.randint(0, a.bit_length() + 70)
            e = hx(a | (1 << b))
        elif op == "bitcount":
            a = abs(a)
            e = str(a.bit_length())
        bs = hx(b) if op not in ("addi", "muli", "shl", "shr", "tostr", "fromstr", "padded", "testbit",
                                  "setbit") else str(b)
        lines.append(f"{op}|{hx(a)}|{bs}|{c or '-'}|{e}")
    return lines


# Binary-field reduction polynomials of SEC 2, as their exponents.
POLYNOMIALS = {163: [163, 7, 6, 3, 0], 193: [193, 15, 0], 233: [233, 74, 0], 239: [239, 36, 0],
               283: [283, 12, 7, 5, 0], 409: [409, 87, 0], 571: [571, 10, 5, 2, 0]}


def clmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        b >>= 1
    return r


def poly_mod(a, p):
    d = p.bit_length() - 1
    while a.bit_length() - 1 >= d:
        a ^= p << (a.bit_length() - 1 - d)
    return a


def poly_inverse(a, p):
    # a^(2^m - 2) in GF(2^m)
    m = p.bit_length() - 1
    result, base, e = 1, poly_mod(a, p), (1 << m) - 2
    while e:
        if e & 1:
            result = poly_mod(clmul(result, base), p)
        base = poly_mod(clmul(base, base), p)
        e >>= 1
    return result


def gf2m_lines(rng):
    lines = []
    for m, exps in POLYNOMIALS.items():
        p = sum(1 << x for x in exps)
        for _ in range(12):
            a = rng.getrandbits(rng.choice([m, m, 2 * m - 1, 40]))
            b = rng.getrandbits(m) or 1
            ar = poly_mod(a, p)
            inv_b = poly_inverse(b, p)
            lines.append(f"reduce|{hx(p)}|{hx(a)}|-|{hx(ar)}")
            lines.append(f"square|{hx(p)}|{hx(ar)}|-|{hx(poly_mod(clmul(ar, ar), p))}")
            lines.append(f"multiply|{hx(p)}|{hx(ar)}|{hx(b)}|{hx(poly_mod(clmul(ar, b), p))}")
            lines.append(f"inverse|{hx(p)}|{hx(b)}|-|{hx(inv_b)}")
            lines.append(f"divide|{hx(p)}|{hx(ar)}|{hx(b)}|{hx(poly_mod(clmul(ar, inv_b), p))}")
    return lines


def probable_prime(n, rng, rounds=12):
    if n < 4:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def read_primes(path):
    with open(path, encoding="ascii") as f:
        return [int(line.split("=", 1)[1].strip(), 16) for line in f if line.strip().startswith("P =")]


def check_modp(group2_file, rng):
    """The MODP primes of the vector files (group 2 typed from RFC 2409, groups 5 and 14 to 18 from
    the installed cryptography-vectors) and each (p - 1) / 2 must be probable primes."""
    folder = os.environ.get("ZBX_CRYPTOGRAPHY_VECTORS")
    if not folder:
        raise SystemExit("ZBX_CRYPTOGRAPHY_VECTORS is not set")
    primes = read_primes(group2_file) + read_primes(os.path.join(folder, "asymmetric", "DH", "rfc3526.txt"))
    if len(primes) != 7:
        raise SystemExit(f"expected 7 MODP primes, found {len(primes)}")
    for p in primes:
        if not (probable_prime(p, rng, 2) and probable_prime((p - 1) // 2, rng, 2)):
            raise SystemExit(f"not a safe prime: {p:x}")


def write(path, lines):
    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


def main():
    """Arguments: the folder; or the folder, --long and the group 2 vector file for the long run's
    cases and the MODP prime check."""
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    if len(sys.argv) == 4 and sys.argv[2] == "--long":
        check_modp(sys.argv[3], random.Random(7))
        write(os.path.join(folder, "bigint_cases_long.txt"), case_lines(random.Random(4848), 8192, 100000, 60))
        return
    write(os.path.join(folder, "bigint_cases.txt"), case_lines(random.Random(48), 512, 6000, 0)
          + case_lines(random.Random(4801), 8192, 160, 6))
    write(os.path.join(folder, "gf2m_cases.txt"), gf2m_lines(random.Random(233)))


if __name__ == "__main__":
    main()
