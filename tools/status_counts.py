#!/usr/bin/env python3
"""Counts for the status discipline, over product code (every tracked .h/.cpp
outside tests/, bench/, fuzz/, tools/ and build trees); optimizer/ shown apart.

1. integer status constants: `constexpr int|std::int32_t kName = ...;` inside
   a namespace named *status*, or whose name holds Status, Failed, Fail,
   Success, Ok or Error as a word part (message numbers and sizes named
   ...Message/Text/Log/Reason/Width/Size/Slot/Bit are excluded).
2. kSuccess definitions: `constexpr ... kSuccess =`.
3. status functions without [[nodiscard]]: declarations (in headers) and
   definitions whose return type is int/std::int32_t and whose comment block
   right above says what it returns as a status ("Returns 0", "status", "0 on
   success") or whose return type is a named status type (...Status, a
   *_status:: enumeration); counted when the declaration has no [[nodiscard]].
   A function whose comment gives the reason it is not marked ("Not
   [[nodiscard]]: ...", or "not a status" for a count) is counted apart.
4. [[nodiscard]] in product code.
"""
import re, subprocess, sys
_args = [a for a in sys.argv[1:] if not a.startswith("-")]
ref = _args[0] if _args else None
def files():
    args = ["git", "ls-files"] if ref is None else ["git", "ls-tree", "-r", "--name-only", ref]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return [f for f in out if f.endswith((".h", ".cpp", ".inc"))
            and not f.startswith(("tests/", "bench/", "fuzz/", "tools/", "build"))]
def read(f):
    if ref is None:
        return open(f, encoding="utf-8", errors="replace").read()
    return subprocess.run(["git", "show", f"{ref}:{f}"], capture_output=True, text=True, errors="replace").stdout
const_re = re.compile(r"constexpr\s+(?:int|std::int32_t|int32_t)\s+(k\w+)\s*=")
word_re = re.compile(r"(Status|Failed|Fail|Success|Ok|Error)(?=[A-Z0-9_]|$)")
skip_re = re.compile(r"(Message|Text|Log|Reason|Width|Size|Slot|Bit)")
ksucc_re = re.compile(r"constexpr[^=;]*\bkSuccess\s*=")
decl_re = re.compile(r"^(\[\[nodiscard\]\]\s*)?(?:static\s+|inline\s+|virtual\s+|constexpr\s+)*"
                     r"((?:std::)?int(?:32_t)?|[\w:]*Status)\s+([A-Z]\w*)\s*\(", re.M)
reason_re = re.compile(r"Not \[\[nodiscard\]\]|not a status", re.I)
comment_re = re.compile(r"(Returns? (?:0|kSuccess|the status|a status|its status|nonzero|non-zero)|status|0 on success|on failure)", re.I)
counts = {}
nodiscard_types = set()
fn_marked = {}
fn_where = {}
def add(key, area, n=1):
    counts.setdefault(key, {}).setdefault(area, 0)
    counts[key][area] += n
listing = {"const": [], "fn": []}
for f in files():
    area = "optimizer" if f.startswith("optimizer/") else "other"
    text = read(f)
    in_status_ns = None
    for line in text.split("\n"):
        ns = re.match(r"\s*namespace\s+(\w*status\w*)\s*\{", line)
        if ns:
            in_status_ns = ns.group(1)
        elif in_status_ns and re.match(r"\}\s*//\s*namespace\s+" + in_status_ns, line.strip()):
            in_status_ns = None
        m = const_re.search(line)
        if not m:
            continue
        name = m.group(1)
        if in_status_ns or (word_re.search(name) and not skip_re.search(name)):
            add("const", area); listing["const"].append(f"{f}: {name}" + (f" ({in_status_ns})" if in_status_ns else ""))
    add("ksuccess", area, len(ksucc_re.findall(text)))
    add("nodiscard", area, text.count("[[nodiscard]]"))
    lines = text.split("\n")
    for m in re.finditer(r"enum\s+(?:class\s+)?\[\[nodiscard\]\]\s+(\w+)", text):
        nodiscard_types.add(m.group(1))
    for m in decl_re.finditer(text):
        line_no = text.count("\n", 0, m.start())
        marked = bool(m.group(1)) or (line_no > 0 and lines[line_no - 1].rstrip().endswith("[[nodiscard]]"))
        # comment block right above
        j = line_no - 1
        block = []
        while j >= 0 and lines[j].lstrip().startswith("//"):
            block.append(lines[j]); j -= 1
        rtype = m.group(2)
        named = rtype.endswith("Status")
        if named or comment_re.search("\n".join(block)) or marked:
            key = (area, m.group(3))
            fn_marked[key] = fn_marked.get(key, False) or marked
            fn_where.setdefault(key, (f"{f}:{line_no+1}: {rtype} {m.group(3)}", rtype, named or comment_re.search("\n".join(block)),
                                      bool(reason_re.search("\n".join(block)))))
for (area, name), marked in fn_marked.items():
    where, rtype, is_status, reasoned = fn_where[(area, name)]
    if marked or not is_status or rtype.split("::")[-1] in nodiscard_types:
        continue
    key = "fn_reasoned" if reasoned else "fn"
    add(key, area); listing.setdefault(key, []).append(where)
for key in ["const", "ksuccess", "fn", "fn_reasoned", "nodiscard"]:
    c = counts.get(key, {})
    print(f"{key}: outside optimizer {c.get('other',0)}, optimizer {c.get('optimizer',0)}")
if "-v" in sys.argv:
    for k, v in listing.items():
        print("==", k); print("\n".join(x for x in v if not x.startswith("optimizer/")))
