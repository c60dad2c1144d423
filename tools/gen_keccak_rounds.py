#!/usr/bin/env python3
"""Writes the unrolled Keccak-f[1600] double round used by src/crypto/keccak/keccak_p1600.cpp.

Every constant is derived here from the step mappings of FIPS 202, section 3.2:
rho offsets from the (x, y) walk of Algorithm 2, the pi lane moves of Algorithm 3,
and the iota round constants from the rc(t) LFSR of Algorithm 5.
Its output is the body of src/crypto/keccak/keccak_p1600_rounds.inc.
"""


def rho_offsets():
    off = [[0] * 5 for _ in range(5)]
    x, y = 1, 0
    for t in range(24):
        off[x][y] = ((t + 1) * (t + 2) // 2) % 64
        x, y = y, (2 * x + 3 * y) % 5
    return off


def rc_bit(t):
    if t % 255 == 0:
        return 1
    r = [1, 0, 0, 0, 0, 0, 0, 0]
    for _ in range(1, t % 255 + 1):
        r = [0] + r
        r[0] ^= r[8]
        r[4] ^= r[8]
        r[5] ^= r[8]
        r[6] ^= r[8]
        r = r[:8]
    return r[0]


def round_constants():
    out = []
    for ir in range(24):
        rc = 0
        for j in range(7):
            if rc_bit(j + 7 * ir):
                rc |= 1 << ((1 << j) - 1)
        out.append(rc)
    return out


def emit_round(src, dst, rc_expr, indent):
    off = rho_offsets()
    lines = []
    for x in range(5):
        terms = " ^ ".join(f"{src}{x + 5 * y}" for y in range(5))
        lines.append(f"c{x} = {terms};")
    for x in range(5):
        lines.append(f"d{x} = c{(x + 4) % 5} ^ rotl(c{(x + 1) % 5}, 1);")
    # b[y + 5 * ((2x + 3y) % 5)] = rotl(a[x + 5y] ^ d[x], rho[x][y])
    b = {}
    for x in range(5):
        for y in range(5):
            b[(y, (2 * x + 3 * y) % 5)] = (x, y)
    for y in range(5):
        names = []
        for x in range(5):
            sx, sy = b[(x, y)]
            r = off[sx][sy]
            expr = f"{src}{sx + 5 * sy} ^ d{sx}"
            names.append(f"rotl({expr}, {r})" if r else f"({expr})")
        for x in range(5):
            lines.append(f"b{x} = {names[x]};")
        for x in range(5):
            line = f"{dst}{x + 5 * y} = b{x} ^ (~b{(x + 1) % 5} & b{(x + 2) % 5});"
            lines.append(line)
    lines.append(f"{dst}0 ^= {rc_expr};")
    return "\n".join(" " * indent + l for l in lines)


def check_constants_header():
    """The rounds read rho's offsets and iota's constants from keccak_constants.hpp:
    they must be the ones derived here."""
    import pathlib
    import re
    header = (pathlib.Path(__file__).resolve().parent.parent /
              "src/crypto/keccak/keccak_constants.hpp").read_text()
    rc = [int(h, 16) for h in re.findall(r"0x([0-9A-F]{16})ULL", header)]
    rho_text = re.search(r"kRho = \{([^}]*)\}", header).group(1)
    rho = [int(v) for v in rho_text.replace("\n", " ").split(",")]
    off = rho_offsets()
    assert rc == round_constants(), "keccak_constants.hpp: round constants differ"
    assert rho == [off[i % 5][i // 5] for i in range(25)], "keccak_constants.hpp: rho differs"


if __name__ == "__main__":
    check_constants_header()
    print("// --- round a -> e ---")
    print(emit_round("a", "e", "kRoundConstants[round]", 8))
    print("// --- round e -> a ---")
    print(emit_round("e", "a", "kRoundConstants[round + 1]", 8))
