"""Writes a corpus of near-addresses, one a line, the same every time (a fixed seed):
fractions of 25 digits, 300-digit numbers, tiny fractions, signs, blanks and junk.

    make_corpus.py LINES > corpus.txt
"""
import random
import sys

PREFIXES = ["%IW", "%IX", "%QW", "%QX", "%MW", "%MX", "%iw", "%mx", "%qW", "%XW", "IW", ""]


def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def number(rng):
    kind = rng.randrange(10)
    if kind == 0:
        return digits(rng, rng.randint(1, 25)) + "." + digits(rng, 25)   # 25-digit fraction
    if kind == 1:
        return digits(rng, 300) + ("." + digits(rng, rng.randint(1, 5)) if rng.random() < 0.5 else "")
    if kind == 2:  # tiny fractions, some below the smallest double
        return "0." + "0" * rng.randint(1, 340) + digits(rng, rng.randint(1, 20))
    if kind == 3:
        return rng.choice(["+", "-", " -", "- ", "+-", ""]) + digits(rng, rng.randint(1, 18))
    if kind == 4:
        return rng.choice([" ", "\t", "  "]) + digits(rng, rng.randint(1, 6)) + rng.choice(["", " ", "\t"])
    if kind == 5:  # near powers of two and the largest doubles
        return str(2 ** rng.randint(40, 1030) + rng.randint(-3, 3))
    if kind == 6:
        return digits(rng, rng.randint(1, 17)) + "." + digits(rng, rng.randint(1, 17))
    if kind == 7:  # junk
        return "".join(rng.choice("0123456789.+-eE xX,_\u00e4\u5730") for _ in range(rng.randint(0, 12)))
    if kind == 8:
        return digits(rng, rng.randint(15, 22))
    return str(rng.randint(0, 200000))


def address(rng):
    prefix = rng.choice(PREFIXES)
    if prefix[1:2].upper() in ("I", "Q", "M") and prefix[2:3].upper() == "X" and rng.random() < 0.8:
        return prefix + number(rng) + "." + number(rng)
    return prefix + number(rng)


def main():
    rng = random.Random(61131)
    out = open(sys.stdout.fileno(), "w", encoding="utf-8", newline="\n", closefd=False)
    for _ in range(int(sys.argv[1])):
        out.write(address(rng) + "\n")


if __name__ == "__main__":
    main()
