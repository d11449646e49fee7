#!/usr/bin/python3
"""Random subscripted reads and stores run by two zol programs; prints
each program whose output, errors or exit status differ, or where the
second crashed or its sanitizer spoke.

    random_diff.py OLD_ZOL NEW_ZOL [COUNT] [SEED]

Each run is limited to 4 GB of address space (ulimit -v) unless
NO_ULIMIT is set (sanitizer builds reserve far more).
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

MAKERS = {
    "byte": "bindgen", "int": "indgen", "long": "lindgen", "long64": "l64indgen",
    "uint": "uindgen", "ulong": "ulindgen", "ulong64": "ul64indgen", "float": "findgen",
    "double": "dindgen", "complex": "cindgen", "dcomplex": "dcindgen", "string": "sindgen",
}
CASTS = ["byte", "fix", "uint", "long", "ulong", "long64", "ulong64", "float", "double", "string", "complex"]
FUNCS = """function grow, k
  common cc, a
  a = [a, a]
  return, k
end
function shrink, k
  common cc, a
  a = 1
  return, k
end
function same, k
  return, k
end
function poke, k
  common cc, a
  a[0] = 99
  return, k
end
"""


def rnum(r, n):
    return r.choice([0, 1, n - 1, n, -1, -n, n + 1, 2, r.randrange(-3, n + 3),
                     2147483647, 2147483648, 4294967296, -2147483649, 9223372036854775807,
                     "-9223372036854775808LL", "18446744073709551615ULL", "2.7", "-0.5", "!values.f_nan",
                     "!values.d_infinity", "1e30", "'2'", "3B", "4US", "2UL", "1LL", "1ULL"])


def rlist(r, n):
    k = r.choice([1, 1, 2, 3, 5])
    vals = [str(r.choice([r.randrange(0, max(n, 1)), r.randrange(0, max(n, 1)), -1, n, 0, 255, 65535, 2147483648]))
            for _ in range(k)]
    cast = r.choice(CASTS[:9] + [""])
    lst = "[" + ",".join(vals) + "]"
    if r.random() < 0.1:
        lst = "[" + ",".join(r.choice(["!values.f_nan", "1.5", "-2.5", "1e20", "0"]) for _ in range(k)) + "]"
    if r.random() < 0.1:
        lst = "[[%s],[%s]]" % (vals[0], vals[-1])
    return f"{cast}({lst})" if cast else lst


def rvalid(r, n):
    """A subscript inside a dimension of n."""
    c = r.random()
    if c < 0.3:
        return str(r.randrange(0, n)) + r.choice(["", "B", "UL", "LL", ".7", "D"])
    if c < 0.6:
        lo, hi = sorted([r.randrange(0, n), r.randrange(0, n)])
        if r.random() < 0.5:
            return f"{lo}:{hi}" + r.choice(["", ":2", ":1"])
        return f"{hi}:{lo}:" + r.choice(["-1", "-2", "-5"]) if hi > lo else f"{lo}:*"
    if c < 0.7:
        return "*"
    k = r.choice([1, 2, 3, 4])
    return f"{r.choice(CASTS[:9])}([{','.join(str(r.randrange(0, n)) for _ in range(k))}])"


def rsub(r, n):
    if VALID:
        return rvalid(r, n)
    c = r.random()
    if c < 0.35:
        return str(rnum(r, n))
    if c < 0.6:
        lo, hi = r.randrange(-1, n + 1), r.randrange(-1, n + 1)
        if r.random() < 0.5:
            return f"{lo}:{hi}"
        return f"{lo}:{r.choice([hi, '*'])}:{r.choice([1, 2, -1, -2, 3, 0, 100, -100, 9223372036854775807])}"
    if c < 0.7:
        return r.choice(["*", f"{r.randrange(0, n + 1)}:*"])
    if c < 0.85:
        return rlist(r, n)
    if c < 0.95:
        return r.choice(["r", "a", "r[0]", "a[0]"])
    return f"{r.choice(['same', 'grow', 'shrink', 'poke'])}({r.randrange(0, max(n, 1))})"


def rvalue(r, count):
    c = r.random()
    if c < 0.5:
        return r.choice(["7", "-3", "300", "70000", "3.7", "-1.5", "1e40", "!values.f_nan", "'12'", "'abc'", "' -4 '",
                         "3B", "65535U", "4294967295UL", "-1LL", "18446744073709551615ULL", "complex(2,3)",
                         "dcomplex(-1,1)", "2.5d", "!values.d_infinity", "{x:1}", "ptr_new(1)", "obj_new()", "''"])
    k = r.choice([count, count, 1, 2, max(count - 1, 0) or 1, count + 1])
    return f"{r.choice(CASTS)}(indgen({k})+{r.randrange(-2, 5)})"


def rbase(r):
    typ = r.choice(list(MAKERS) + ["struct", "pointer", "object"])
    nd = r.choice([1, 1, 1, 2, 2, 3, 4, 8] if typ != "struct" else [1, 1, 2])
    dims = [r.choice([1, 2, 3, 4]) if nd > 3 else r.choice([1, 2, 3, 5]) for _ in range(nd)]
    ds = ",".join(map(str, dims))
    if typ in MAKERS:
        mk = f"a = {MAKERS[typ]}({ds})"
    elif typ == "pointer":
        mk = f"a = ptrarr({ds}) & a[0] = ptr_new(5)"
    elif typ == "object":
        mk = f"a = objarr({ds})"
    else:
        mk = f"a = replicate({{x:1, y:[1.5,2.5,3.5], z:'s', n:{{q:[1b,2b]}}}}, {ds}) & a.x = indgen({ds})"
    return typ, dims, mk


VALID = False


def stmt(r):
    global VALID
    VALID = r.random() < 0.6
    typ, dims, mk = rbase(r)
    total = 1
    for d in dims:
        total *= d
    nsub = r.choice([1, 1, len(dims), len(dims), len(dims) + 1]) if len(dims) > 1 else r.choice([1, 1, 1, 2])
    subs = [rsub(r, total if nsub == 1 else (dims[i] if i < len(dims) else 1)) for i in range(nsub)]
    sub = ",".join(subs)
    base = "a"
    pre = mk + f" & r = {rlist(r, total)}"
    if r.random() < 0.15:
        pre += " & p = ptr_new(a, /no_copy)"
        base = "(*p)"
    field = ""
    if typ == "struct":
        field = r.choice(["", ".x", ".y", ".z", ".n.q", ".y[%d]" % r.randrange(0 if VALID else -1, 3 if VALID else 4),
                          ".n.q[1]", ".(1)", ".y[1:2]", ".n.q[[1,0]]"])
    kind = r.random()
    show = "print, " + ("*p" if base == "(*p)" else "a") + (".x, a.y, a.n.q" if typ == "struct" and base == "a" else "")
    if typ in ("pointer", "object"):
        show = "help, a"
    if kind < 0.4:
        tgt = f"{base}[{sub}]{field}"
        return f"{pre}\nprint, {tgt}\nhelp, {tgt}\nprint, size({tgt})"
    if kind < 0.5 and typ == "struct":
        tgt = f"{base}{field or '.y'}[{sub}]"
        return f"{pre}\nprint, {tgt}\nprint, size({tgt})\n{tgt} = {rvalue(r, 2)}\n{show}"
    if kind < 0.6:
        return f"{pre}\n{base}[{sub}] = {base}\n{show}\n{base}[{sub}] = {base}[{sub}]\n{show}"
    tgt = f"{base}[{sub}]{field}"
    op = r.choice(["=", "=", "+=", "*=", "-="]) if typ not in ("pointer", "object") else "="
    return f"{pre}\n{tgt} {op} {rvalue(r, r.choice([1, 2, 3, total]))}\n{show}\nprint, size(a)"


def run(zol, text, d):
    path = os.path.join(d, "case.pro")
    with open(path, "w") as f:
        f.write(text)
    try:
        limit = "" if os.environ.get("NO_ULIMIT") else "ulimit -v 4000000; "
        res = subprocess.run(["bash", "-c", f"{limit}exec {zol} {path}"], cwd=d, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace", timeout=30)
        return res.returncode, res.stdout, res.stderr
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


def one(args):
    old, new, seed = args
    r = random.Random(seed)
    body = "common cc, a\n" + "\n".join(stmt(r) for _ in range(r.choice([1, 2, 3]))) + "\n"
    text = FUNCS + body
    with tempfile.TemporaryDirectory() as d:
        a = run(old, text, d)
        b = run(new, text, d)
    return seed, text, a, b


def main():
    old, new = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    seed0 = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(6) as ex:
        for seed, text, a, b in ex.map(one, [(old, new, seed0 + k) for k in range(count)]):
            crashed = isinstance(b[0], int) and b[0] < 0 or "Sanitizer" in b[2] or "runtime error" in b[2]
            if a != b or crashed:
                bad += 1
                print(f"### seed {seed}\n{text[len(FUNCS):]}--- old rc {a[0]}\n{a[1]}{a[2]}--- new rc {b[0]}\n{b[1]}{b[2]}")
    print(f"{bad} of {count} differ")
    sys.exit(1 if bad else 0)


main()
