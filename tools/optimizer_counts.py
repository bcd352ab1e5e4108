#!/usr/bin/env python3
"""Figures of the optimiser's interface, restated from the sources.

Run from the checkout's root: `python3 tools/optimizer_counts.py [-v]`
(-v lists what each count found). With `--max-pointers N`,
`--max-whole-context N`, `--max-whole-context-constructors N` and
`--max-literals N` it exits with status 1 when
that figure rises above N (ctest runs it so as SourceChecks.OptimizerCounts,
and on the planted tree tests/tools/optimizer_counts_planted, where it must
find exactly the one pointer parameter planted among the forms it must not
take for one). It also fails when it reads no declaration in optimizer/, so
that a broken reading cannot pass as a clean tree.

1. fields per part: the rows of the field table at the end of
   optimizer/context/context_parts.h, per part.
2. whole-context routines: distinct functions of optimizer/ with a parameter
   of type OptimizerContext (by reference or pointer); constructors that take
   it are listed apart (a part set converted from the context, a technique's
   run object). The entry that owns and fills the context (RunOptimizer,
   optimizer/entry) is counted apart: it works on the whole context by its
   job, and has ceilings of its own (--max-entry-whole-context N and
   --max-entry-whole-context-constructors N) so that it shrinks and does not
   grow.
3. raw pointer parameters: distinct (function, parameter) pairs of each
   sub-folder of optimizer/ (a declaration and its definition count once)
   whose parameter type has a '*' outside template arguments; function
   pointers are not counted.
4. literal machine constants: floating literals in the module's product code
   (every tracked .h/.cpp/.inc outside host/, tests/, bench/, fuzz/, tools/,
   examples/) within a relative 1e-6 of a machine constant of IEEE double
   (epsilon, unit roundoff, smallest normal, largest, their square and cube
   roots, square, the logarithm of the largest) times 2^j or 10^k for small
   j, k (the logarithm only times 2^j, |j| <= 3, so that ln 2 is not taken
   for it); module/machine_constants.h, which derives them, is not counted,
   nor a value pinned in a static_assert (a check of a named constant).

The reading is textual: comments and literals blanked, then every
`name(...)` followed by a body, `;`, an initialiser list or a qualifier.
A candidate is a declaration only when the name is preceded by a type (an
identifier other than a keyword, `>`, `*` or `&`) or, for a constructor, by
the start of a statement and followed by `{` or an initialiser list; and
only when every parameter reads as `type [*&] name [= default]` with no
operator in it. That keeps multiplications (`t * t`, `2.0 * h`), offsets
(`copy_n(a + k * n, ...)`) and calls out of the pointer count.
"""
import bisect
import math
import re
import subprocess
import sys
from collections import defaultdict

from cpp_source_text import blank_comments_and_literals as blank

VERBOSE = "-v" in sys.argv


def option(name):
    if name in sys.argv:
        return int(sys.argv[sys.argv.index(name) + 1])
    return None


def tracked():
    out = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    return sorted(f for f in out if f.endswith((".h", ".cpp", ".inc")))


KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "static_assert", "decltype",
            "alignof", "alignas", "new", "delete", "throw", "case", "else", "do", "co_return", "noexcept",
            "requires", "operator", "typeid", "static_cast", "reinterpret_cast", "const_cast",
            "dynamic_cast", "assert"}
# `type [*&] name [= default]`: qualifiers, a possibly qualified type name with
# template arguments (balanced by the caller), pointer/reference marks, a name.
PARAM = re.compile(r"^(?:(?:const|volatile|struct|class|enum|unsigned|signed|long|short)\s+)*"
                   r"(?:::)?[A-Za-z_]\w*(?:\s*<@*>)?(?:\s*::\s*[A-Za-z_]\w*(?:\s*<@*>)?)*"
                   r"(?:\s+(?:const|volatile|long|int|double|char))*"
                   r"(?:\s*(?:\*|&&|&|\bconst\b))*\s*(?:[A-Za-z_]\w*)?(?:\s*\[[^\]]*\])*$")


def split_top(params):
    """Splits at top-level commas; template arguments become '<@@@>' so that
    a '*' or ',' inside them is not read as the parameter's own."""
    parts, depth, angle, cur = [], 0, 0, []
    for ch in params:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "<" and depth == 0:
            angle += 1
            if angle == 1:
                cur.append("<")
            continue
        elif ch == ">" and depth == 0 and angle > 0:
            angle -= 1
            if angle == 0:
                cur.append(">")
            continue
        if angle > 0:
            cur.append("@")
            continue
        if ch == "," and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    parts.append("".join(cur).strip())
    return [p for p in parts if p]


def strip_default(p):
    depth = 0
    for i, ch in enumerate(p):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "=" and depth == 0:
            return p[:i].strip()
    return p


def declarations(text):
    """Yields (name, [parameter texts], is_constructor) for each declaration."""
    for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", text):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        # the balanced parameter list
        i, depth = m.end(), 1
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        params = text[m.end():i - 1]
        after = text[i:i + 200]
        tail = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:final\s*)?"
                        r"(?:->[^{;]*)?(\{|;|=\s*(?:0|default|delete)\s*;|:(?!:))", after)
        if not tail:
            continue
        # what stands before the (qualified) name
        j = m.start()
        while True:
            k = j
            while k > 0 and text[k - 1].isspace():
                k -= 1
            if text[k - 2:k] == "::":
                k -= 2
                while k > 0 and text[k - 1].isspace():
                    k -= 1
                while k > 0 and (text[k - 1].isalnum() or text[k - 1] in "_>"):
                    if text[k - 1] == ">":
                        break
                    k -= 1
                j = k
                continue
            break
        before = text[:j].rstrip()
        prev_word = re.search(r"([A-Za-z_]\w*)$", before)
        constructor = False
        if before.endswith(("*", "&", ">")) and not before.endswith(("->", ">>")):
            pass
        elif prev_word and prev_word.group(1) not in KEYWORDS:
            constructor = prev_word.group(1) == "explicit"
        elif before == "" or before.endswith(("{", "}", ";", "public:", "private:", "protected:")):
            if tail.group(1) not in ("{", ":") or name.isupper() or "~" in before[-1:]:
                continue
            constructor = True
        else:
            continue
        plist = split_top(params)
        if not plist or plist == ["void"]:
            continue
        stripped = [strip_default(p) for p in plist]
        if not all(PARAM.match(p) for p in stripped):
            continue
        yield name, [" ".join(p.split()) for p in plist], stripped, constructor


def is_raw_pointer(stripped):
    return "*" in stripped and "(*" not in stripped


# The sub-folder of the entry that owns the context, counted apart.
ENTRY = "entry"


def optimizer_figures(files):
    # pointers: (function, parameter) -> the first file that has it, so that a
    # declaration and its definition count once
    whole, whole_ctor, pointers = defaultdict(set), defaultdict(set), defaultdict(dict)
    read = 0
    for f in files:
        if not f.startswith("optimizer/"):
            continue
        sub = f.split("/")[1]
        text = blank(open(f, encoding="utf-8", errors="replace").read())
        for name, shown, stripped, ctor in declarations(text):
            read += 1
            if any(re.search(r"\bOptimizerContext\s*[&*]", p) for p in stripped):
                (whole_ctor if ctor else whole)[sub].add(name)
            for p_shown, p in zip(shown, stripped):
                if is_raw_pointer(p):
                    pointers[sub].setdefault((name, p_shown), f)
    return whole, whole_ctor, pointers, read


def field_counts():
    text = open("optimizer/context/context_parts.h", encoding="utf-8").read()
    table = text.split("---- Field table ----", 1)[1]
    counts = {}
    for m in re.finditer(r"^//\s{3}(\w+)\s+([A-Z]\w+)\s{2,}", table, re.M):
        if m.group(1) == "field":
            continue
        counts[m.group(2)] = counts.get(m.group(2), 0) + 1
    return counts


def machine_values():
    eps = 2.0 ** -52
    u, tiny, huge = eps / 2, 2.0 ** -1022, (2.0 - eps) * 2.0 ** 1023
    bases = [eps, u, tiny, huge, math.sqrt(eps), math.sqrt(u), eps ** (1 / 3), u ** (1 / 3), math.sqrt(tiny),
             math.sqrt(huge), u * u, eps * eps]
    values = {math.log(huge) * 2.0 ** j for j in range(-3, 4)}  # not ln 2 = log(largest) / 1024
    for b in bases:
        for k in range(-12, 13):
            values.add(b * 10.0 ** k)
        for j in range(-10, 11):
            values.add(b * 2.0 ** j)
    return sorted(v for v in values if tiny <= v <= huge)


FLOAT = re.compile(r"(?<![\w.])(\d+\.\d*(?:[eE][-+]?\d+)?|\d+[eE][-+]?\d+|\.\d+(?:[eE][-+]?\d+)?)(?![\w.])")


def literal_constants(files):
    skip = ("host/", "tests/", "bench/", "fuzz/", "tools/", "examples/", "build", "scripts/", "cmake/", "docs/")
    values = machine_values()
    found = []
    for f in files:
        if f.startswith(skip) or f == "module/machine_constants.h":
            continue
        text = blank(open(f, encoding="utf-8", errors="replace").read())
        for m in FLOAT.finditer(text):
            v = float(m.group(1))
            line_start = text.rfind("\n", 0, m.start()) + 1
            if v == 0.0 or "static_assert" in text[line_start:m.start()]:
                continue
            k = bisect.bisect_left(values, v)
            if any(abs(v - c) <= 1e-6 * c for c in values[max(k - 1, 0):k + 1]):
                found.append((f, text.count("\n", 0, m.start()) + 1, m.group(1)))
    return found


def main():
    files = tracked()
    fields = field_counts()
    print("fields per part:", ", ".join(f"{p} {n}" for p, n in fields.items()), f"(total {sum(fields.values())})")
    whole, whole_ctor, pointers, read = optimizer_figures(files)
    subs = sorted(set(whole) | set(whole_ctor) | set(pointers) | {"constraints", "context", "entry", "framework",
                                                                    "numerics", "techniques"})
    print(f"{'folder':12} {'whole-context routines':>22} {'(constructors)':>14} {'raw pointer parameters':>22}")
    for s in subs:
        print(f"{s:12} {len(whole[s]):22} {len(whole_ctor[s]):14} {len(pointers[s]):22}")
    inner = [s for s in subs if s != ENTRY]
    n_whole = len(set().union(*(whole[s] for s in inner)))
    n_ctor = len(set().union(*(whole_ctor[s] for s in inner)))
    n_entry_whole, n_entry_ctor = len(whole[ENTRY]), len(whole_ctor[ENTRY])
    n_ptr = sum(len(v) for v in pointers.values())
    print(f"{'total':12} {n_whole:22} {n_ctor:14} {n_ptr:22}  (whole-context figures without {ENTRY}/)")
    literals = literal_constants(files)
    print("literal machine constants in the module:", len(literals))
    if VERBOSE:
        for s in subs:
            for n in sorted(whole[s]):
                print("whole-context", s, n)
            for n in sorted(whole_ctor[s]):
                print("whole-context constructor", s, n)
            for (n, p), f in sorted(pointers[s].items()):
                print("raw pointer", f, n, "|", p)
        for f, line, text in literals:
            print(f"literal {f}:{line}: {text}")
    failed = False
    if read == 0:
        print("FAILED: no declaration read in optimizer/ (run from the checkout's root)")
        failed = True
    for label, figure, flag in (("raw pointer parameters", n_ptr, "--max-pointers"),
                                ("whole-context routines", n_whole, "--max-whole-context"),
                                ("whole-context constructors", n_ctor, "--max-whole-context-constructors"),
                                ("entry whole-context routines", n_entry_whole, "--max-entry-whole-context"),
                                ("entry whole-context constructors", n_entry_ctor,
                                 "--max-entry-whole-context-constructors"),
                                ("literal machine constants", len(literals), "--max-literals")):
        limit = option(flag)
        if limit is not None and figure > limit:
            print(f"FAILED: {label} {figure} above the limit {limit} (run with -v to list them)")
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
