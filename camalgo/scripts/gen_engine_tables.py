#!/usr/bin/env python3
"""Writes the read-only look-up tables of the dynamic lighting and funny-face engines
(camalgo/dynlight/kdl_tables.cpp, camalgo/funface/fd_tables.cpp) from their rules."""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def rows(values, per=12):
    return "\n".join("    " + ", ".join(str(v) for v in values[i:i + per]) + ","
                     for i in range(0, len(values), per))


def table(decl, values, rule):
    return "// %s\n%s = {\n%s\n};\n" % (rule, decl, rows(values))


def isqrt(v):
    return math.isqrt(v)


def kdl():
    log = [math.floor(1024 * math.log(i + 1)) for i in range(256)]
    div = [32767] + [min(32767, (336 * 1024 + k // 2) // k) for k in range(1, 3072)]
    sq = [isqrt(1024 * (2 * k + 64)) for k in range(3072)]
    scale = [32768] + [32768 // k for k in range(1, 260)]
    assert log[255] == 5678 and div[12] == 28672 and sq[0] == 256 and sq[3071] == 2520
    return ("// Read-only tables of the dynamic lighting engine, written by\n"
            "// camalgo/scripts/gen_engine_tables.py from the rules beside each table.\n"
            '#include "kdl.h"\n\nextern "C" {\n\n'
            + table("const MShort kdl_log_table[256]", log, "floor(1024 ln(i + 1))") + "\n"
            + table("const MShort KdlDivTable[3072]", div,
                    "entry 0 32767; entry k the nearest integer to 336 x 1024 / k, at most 32767")
            + "\n" + table("const MShort KdlSqrtTable[3072]", sq, "floor(32 sqrt(2k + 64))")
            + "\n" + table("const MWord scaletab[260]", scale, "entry 0 32768; floor(32768 / k)\n"
                    "// Not shared: the funny-face engine's inverseTable1 is round(2^18 / i), "
                    "no entry alike")
            + "\n} // extern \"C\"\n")


def fd():
    sqrt_t = [(isqrt((2 ** 32 * i) // 1000) + 1) // 2 for i in range(1024)]
    neg = [0] + [int(math.floor(32768 * (i / 1000) ** -0.2 + 0.5)) for i in range(1, 1024)]
    pos = [int(math.floor(32768 * (i / 1000) ** 1.3 + 0.5)) for i in range(1024)]
    inv = [0] + [(2 ** 18 + i // 2) // i for i in range(1, 1024)]
    weight = [2 ** 30 // (32 * i * i + 32 * i + 136) - 513 for i in range(256)]
    rcp = [2 ** 17 // (8 + i) for i in range(8)]
    assert sqrt_t[10] == 3277 and sqrt_t[1000] == 32768
    assert neg[1] == 130452 and neg[1000] == 32768 and neg[1023] == 32619
    assert pos[1] == 4 and pos[1000] == 32768 and inv[3] == 87381 and inv[1023] == 256
    assert weight[0] == 7894647 and weight[10] == 293180 and weight[255] == 0
    assert rcp == [16384, 14563, 13107, 11915, 10922, 10082, 9362, 8738]
    return ("// Read-only tables of the funny-face engine, written by\n"
            "// camalgo/scripts/gen_engine_tables.py from the rules beside each table.\n"
            '#include "kmfb.h"\n\nextern "C" {\n\n'
            + table("const MWord fdSqrtTable[1024]", sqrt_t, "round(32768 sqrt(i / 1000))")
            + "\n" + table("const MLong fdPowTable_NEG_0_DOT_2[1024]", neg,
                           "round(32768 (i / 1000)^-0.2), entry 0 = 0")
            + "\n" + table("const MWord fdPowTable_POS_1_DOT_3[1024]", pos,
                           "round(32768 (i / 1000)^1.3)")
            + "\n" + table("const MLong inverseTable1[1024]", inv, "round(2^18 / i), entry 0 = 0\n"
                           "// Not shared: the dynamic lighting engine's scaletab is floor(32768 / k), "
                           "no entry alike")
            + "\n" + table("const MLong weightTable[256]", weight,
                           "floor(2^30 / (32 (i + 1/2)^2 + 128)) less its value at 255, so "
                           "that it tapers to 0 there")
            + "\n" + table("const MLong __gl_rcp_tab[8]", rcp, "floor(2^17 / (8 + i))")
            + "\n} // extern \"C\"\n")


with open(os.path.join(HERE, "..", "dynlight", "kdl_tables.cpp"), "w") as f:
    f.write(kdl())
with open(os.path.join(HERE, "..", "funface", "fd_tables.cpp"), "w") as f:
    f.write(fd())
