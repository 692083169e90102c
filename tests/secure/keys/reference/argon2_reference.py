"""Argon2 answers for the keys suite.

  argon2_reference.py cffi  <type> <t> <m> <p> <T> <password hex> <salt hex>
      argon2-cffi's hash_secret_raw, as hexadecimal
  argon2_reference.py model <type> <t> <m> <p> <T> <password hex> <salt hex>
      a direct model of the hash with hashlib's BLAKE2b; unlike the references it accepts m = 4p
      (one block per segment), where the reference area can be empty and the index then wraps
      to the lane's last block (floor modulo)
<type> is d, i or id.
"""
import hashlib
import sys

MASK = (1 << 64) - 1
TYPES = {"d": 0, "i": 1, "id": 2}


def le32(v):
    return v.to_bytes(4, "little")


def blake(data, n):
    return hashlib.blake2b(data, digest_size=n).digest()


def hprime(data, n):
    data = le32(n) + data
    if n <= 64:
        return blake(data, n)
    v = blake(data, 64)
    out = v[:32]
    while n - len(out) > 64:
        v = blake(v, 64)
        out += v[:32]
    return out + blake(v, n - len(out))


def rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & MASK


def mix(a, b):
    return (a + b + 2 * (a & 0xFFFFFFFF) * (b & 0xFFFFFFFF)) & MASK


def g(v, a, b, c, d):
    v[a] = mix(v[a], v[b]); v[d] = rotr(v[d] ^ v[a], 32)
    v[c] = mix(v[c], v[d]); v[b] = rotr(v[b] ^ v[c], 24)
    v[a] = mix(v[a], v[b]); v[d] = rotr(v[d] ^ v[a], 16)
    v[c] = mix(v[c], v[d]); v[b] = rotr(v[b] ^ v[c], 63)


def perm(z, ix):
    v = [z[i] for i in ix]
    for a, b, c, d in ((0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                       (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)):
        g(v, a, b, c, d)
    for k, i in enumerate(ix):
        z[i] = v[k]


def compress(x, y):
    r = [a ^ b for a, b in zip(x, y)]
    z = list(r)
    for row in range(8):
        perm(z, [16 * row + i for i in range(16)])
    for col in range(8):
        perm(z, [2 * col + 16 * i + j for i in range(8) for j in (0, 1)])
    return [a ^ b for a, b in zip(r, z)]


def words(b):
    return [int.from_bytes(b[8 * i:8 * i + 8], "little") for i in range(128)]


def model(y, t, m, p, tag, pwd, salt):
    h0 = blake(le32(p) + le32(tag) + le32(m) + le32(t) + le32(0x13) + le32(y) + le32(len(pwd)) + pwd +
               le32(len(salt)) + salt + le32(0) + le32(0), 64)
    m2 = 4 * p * (m // (4 * p))
    q = m2 // p
    s = q // 4
    zero = [0] * 128
    mem = [[list(zero) for _ in range(q)] for _ in range(p)]
    for lane in range(p):
        for k in (0, 1):
            mem[lane][k] = words(hprime(h0 + le32(k) + le32(lane), 1024))
    for r in range(t):
        for sl in range(4):
            for lane in range(p):
                addresses = []
                if y == 1 or (y == 2 and r == 0 and sl < 2):
                    counter = 0
                    for i in range(s):
                        if i % 128 == 0:
                            counter += 1
                            zin = [r, lane, sl, m2, t, y, counter] + [0] * 121
                            block = compress(zero, compress(zero, zin))
                        addresses.append(block[i % 128])
                for i in range(2 if r == 0 and sl == 0 else 0, s):
                    cur = sl * s + i
                    prev = cur - 1 if cur else q - 1
                    j = addresses[i] if addresses else mem[lane][prev][0]
                    ref_lane = lane if r == 0 and sl == 0 else (j >> 32) % p
                    same = ref_lane == lane
                    if r == 0:
                        if sl == 0:
                            w = i - 1
                        else:
                            w = sl * s + i - 1 if same else sl * s - 1 + (0 if i == 0 else 1)
                    else:
                        w = q - s + i - 1 if same else q - s - 1 + (0 if i == 0 else 1)
                    j1 = j & 0xFFFFFFFF
                    z = w - 1 - ((w * ((j1 * j1) >> 32)) >> 32)
                    start = 0 if r == 0 or sl == 3 else (sl + 1) * s
                    ref = (start + z) % q
                    new = compress(mem[lane][prev], mem[ref_lane][ref])
                    mem[lane][cur] = [a ^ b for a, b in zip(mem[lane][cur], new)]
    c = list(mem[0][q - 1])
    for lane in range(1, p):
        c = [a ^ b for a, b in zip(c, mem[lane][q - 1])]
    return hprime(b"".join(v.to_bytes(8, "little") for v in c), tag)


def main():
    mode, kind = sys.argv[1], sys.argv[2]
    t, m, p, tag = (int(v) for v in sys.argv[3:7])
    pwd, salt = bytes.fromhex(sys.argv[7]), bytes.fromhex(sys.argv[8])
    if mode == "cffi":
        from argon2.low_level import Type, hash_secret_raw
        kinds = {"d": Type.D, "i": Type.I, "id": Type.ID}
        out = hash_secret_raw(pwd, salt, t, m, p, tag, kinds[kind])
    else:
        out = model(TYPES[kind], t, m, p, tag, pwd, salt)
    print(out.hex())


if __name__ == "__main__":
    main()
