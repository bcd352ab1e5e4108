#!/usr/bin/env python3
"""File-local helpers of product .cpp files (outside tests/, bench/, fuzz/,
tools/, examples/): functions defined at the start of a line inside an
anonymous namespace, or `static` ones. Counts the names defined so in two or
more files (a name is a place to look, not a verdict: many are different
routines of the same name); -v lists them all, otherwise those in four or
more files. Usage: tools/file_local_helpers.py [REV] [-v]"""
import re, subprocess, sys, collections
_a = [a for a in sys.argv[1:] if not a.startswith("-")]
ref = _a[0] if _a else None
args = ["git", "ls-files"] if ref is None else ["git", "ls-tree", "-r", "--name-only", ref]
files = [f for f in subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
         if f.endswith(".cpp") and not f.startswith(("tests/", "bench/", "fuzz/", "tools/", "build", "examples/"))]
def read(f):
    if ref is None: return open(f, encoding="utf-8", errors="replace").read()
    return subprocess.run(["git", "show", f"{ref}:{f}"], capture_output=True, text=True, errors="replace").stdout
defn = re.compile(r"^(?=[A-Za-z_\[])(?:static\s+)?(?:inline\s+|constexpr\s+|\[\[nodiscard\]\]\s+)*[\w:<>,\s\*&]+?[\s\*&]([A-Za-z_]\w*)\s*\([^;{]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{", re.M)
where = collections.defaultdict(set)
for f in files:
    text = read(f)
    # anonymous-namespace spans, by brace depth
    spans = []
    for m in re.finditer(r"namespace\s*\{", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            c = text[i]
            if c == "{": depth += 1
            elif c == "}": depth -= 1
            i += 1
        spans.append((m.end(), i))
    for m in defn.finditer(text):
        name = m.group(1)
        if name in ("if", "for", "while", "switch", "return", "catch", "operator"): continue
        line_start = m.start()
        inside = any(a <= line_start < b for a, b in spans)
        is_static = text[line_start:line_start + 7] == "static "
        # top-level only (column 0 definitions)
        if inside or is_static:
            where[name].add(f)
shared = {n: fs for n, fs in where.items() if len(fs) >= 2}
print(f"names defined file-locally in 2+ files: {len(shared)}")
for n, fs in sorted(shared.items(), key=lambda kv: -len(kv[1])):
    if "-v" in sys.argv or len(fs) >= 4: print(f"{len(fs):3d} {n}")
