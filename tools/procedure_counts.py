#!/usr/bin/env python3
"""Figures of the procedure layer's upkeep, restated from the sources.

Run from the checkout's root: `python3 tools/procedure_counts.py [-v]
[--check [--ceiling NAME=VALUE ...]]` (-v lists what each count found;
--check fails, naming the figure, when a figure rises above its ceiling in
CEILINGS at the end of this file, or above one given with --ceiling). Product code only: every tracked .h/.cpp/.inc
outside tests/, bench/, fuzz/, tools/, examples/ and build trees. The counts
are textual (a light C++ reader: comments and literals blanked, braces
matched, the scope of each brace guessed from the text before it); what each
one matches is said where it is computed, so that a figure can be checked by
hand and a later change compared with the same rule.
"""
import os
import re
import subprocess
import sys
from collections import defaultdict

from cpp_source_text import blank_comments_and_literals

VERBOSE = "-v" in sys.argv
CHECK = "--check" in sys.argv
CEILING_ARGS = [sys.argv[i + 1] for i, a in enumerate(sys.argv[:-1]) if a == "--ceiling"]
ROOT = os.getcwd()
SKIP_TOPS = ("tests/", "bench/", "fuzz/", "tools/", "examples/", "build", "scripts/", "cmake/", "docs/")


def product_files():
    out = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    return sorted(f for f in out
                  if f.endswith((".h", ".cpp", ".inc")) and not f.startswith(SKIP_TOPS) and os.path.exists(f))


FILES = product_files()
_raw = {}


def raw(f):
    if f not in _raw:
        with open(f, encoding="utf-8", errors="replace") as handle:
            _raw[f] = handle.read()
    return _raw[f]


_clean = {}


def clean(f):
    if f not in _clean:
        _clean[f] = blank_comments_and_literals(raw(f))
    return _clean[f]


def drop_template_heads(header):
    """`template <...>` heads and `__attribute__((...))` removed (angle
    brackets balanced)."""
    header = re.sub(r"__attribute__\s*\(\([^()]*(?:\([^()]*\)[^()]*)*\)\)", " ", header)
    while True:
        m = re.match(r"\s*template\s*<", header)
        if not m:
            return header
        depth, i = 1, m.end()
        while i < len(header) and depth:
            depth += {"<": 1, ">": -1}.get(header[i], 0)
            i += 1
        header = header[i:]


def top_level(header, chars):
    """Positions of `chars` outside () and [] (<> is not tracked: `<` and
    `>` are also comparisons)."""
    depth, found = 0, []
    for i, c in enumerate(header):
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif depth == 0 and c in chars:
            found.append(i)
    return found


FUNCTION_NAME = re.compile(r"((?:~?\w+::)*(?:operator\s*(?:\(\)|[^\s(]+)|~?\w+))\s*$")


class Scope:
    def __init__(self, kind, name, header, line, parent):
        self.kind, self.name, self.header, self.line, self.parent = kind, name, header, line, parent
        self.end_line = line
        self.brace_line = line  # the line of the opening brace
        self.static = False

    def in_anonymous_namespace(self):
        s = self
        while s is not None:
            if s.kind == "namespace" and s.name == "":
                return True
            s = s.parent
        return False


def classify(header, parent):
    """What a `{` opens, from the text since the last `;`, `{` or `}`."""
    h = drop_template_heads(header).strip()
    if re.match(r"(inline\s+)?namespace\b", h):
        m = re.match(r"(?:inline\s+)?namespace\s*([\w:]*)", h)
        return "namespace", m.group(1)
    if re.match(r"extern\s*\"\"\s*$", h):
        return "namespace", "extern"
    if parent.kind == "function" or parent.kind == "block":
        # statements, lambdas and initialisers inside a body
        return "block", ""
    m = re.match(r"(?:\[\[[^\]]*\]\]\s*)*(?:typedef\s+)?(struct|class|union|enum)\b", h)
    if m and "(" not in h.split("{")[0].split("=")[0]:
        nm = re.match(r"(?:\[\[[^\]]*\]\]\s*)*(?:typedef\s+)?(?:struct|class|union|enum)\s+(?:class\s+|struct\s+)?(?:\[\[[^\]]*\]\]\s*)*(\w*)", h)
        return "type", nm.group(1) if nm else ""
    if not h:
        return "init", ""
    paren = h.find("(")
    equal = [i for i in top_level(h, "=") if not (h[max(0, i - 8):i].endswith("operator") or
                                                  (i + 1 < len(h) and h[i + 1] == "=") or
                                                  (i > 0 and h[i - 1] in "=!<>"))]
    if paren < 0 or (equal and equal[0] < paren and "operator" not in h[:paren]):
        return "init", ""
    # a constructor's member initialiser with braces: `: a_(x), b_{`
    tail = h.rstrip()
    if re.search(r"\)\s*:\s", h) and re.search(r"[\w>]\s*$", tail) and not re.search(
            r"\)\s*(const|noexcept|override|final|mutable)?\s*$", tail) and not re.search(r"->\s*[\w:<>,\s*&]+$", tail):
        return "init", ""
    m = FUNCTION_NAME.search(h[:paren])
    return "function", (m.group(1).replace(" ", "") if m else "")


# A preprocessor line, from its own line's start (only blanks before the
# `#`: `\s` would reach back over the empty lines before the directive and
# blank their newlines with it, so every line number after it would come out
# short and a routine's body would be cut from the wrong lines).
DIRECTIVE = re.compile(r"(?m)^[ \t]*#.*?(?<!\\)$")


def scan(f):
    """Scopes of one file and the statements at namespace scope; the
    scopes' line numbers are the file's own."""
    text = clean(f)
    # preprocessor lines out, each replaced by as many blanks, newlines kept
    text = DIRECTIVE.sub(lambda m: " " * len(m.group(0)), text)
    root = Scope("file", "", "", 1, None)
    scopes, statements = [], []
    stack = [root]
    header_start = 0
    line = 1
    i, n = 0, len(text)
    pending = ""  # text of a namespace-scope statement holding initialiser braces
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
        elif c == "{":
            header = text[header_start:i]
            kind, name = classify(pending + header, stack[-1])
            if kind == "init" and stack[-1].kind in ("file", "namespace", "type"):
                # skip the initialiser; the statement goes on after it
                depth, j = 1, i + 1
                while j < n and depth:
                    depth += {"{": 1, "}": -1}.get(text[j], 0)
                    j += 1
                line += text[i:j].count("\n")
                pending += header + "{}"
                i = j
                header_start = j
                continue
            first = header.lstrip()
            start_line = line - (header[len(header) - len(first):]).count("\n") if first else line
            s = Scope(kind, name, (pending + header).strip(), start_line, stack[-1])
            s.brace_line = line
            s.static = bool(re.match(r"(?:\s*(?:inline|constexpr|\[\[[^\]]*\]\])\s+)*static\b", drop_template_heads(pending + header)))
            scopes.append(s)
            stack.append(s)
            pending = ""
            header_start = i + 1
        elif c == "}":
            if len(stack) > 1:
                stack[-1].end_line = line
                stack.pop()
            pending = ""
            header_start = i + 1
        elif c == ";":
            if stack[-1].kind in ("file", "namespace", "type"):
                statements.append((stack[-1], (pending + text[header_start:i]).strip(), line))
            pending = ""
            header_start = i + 1
        i += 1
    return scopes, statements


_scans = {}


def scans(f):
    if f not in _scans:
        _scans[f] = scan(f)
    return _scans[f]


def struct_members(f, struct_name):
    """Data members of `struct struct_name { ... }` in f: declarations at the
    struct's own level ending with `;` that are not functions, types, using
    or static; `int a = 0, b = 0;` counts as two."""
    scopes, statements = scans(f)
    target = [s for s in scopes if s.kind == "type" and s.name == struct_name]
    if not target:
        return None
    members = []
    for scope, stmt, _ in statements:
        if scope is not target[0]:
            continue
        s = re.sub(r"\s+", " ", drop_template_heads(stmt)).strip()
        # an access label belongs to the statement after it
        s = re.sub(r"^(?:(?:public|private|protected)\s*:\s*)+", "", s)
        if not s or re.match(r"(using|typedef|friend|static|enum|struct|class|union)\b", s):
            continue
        core = re.sub(r"\{\}", "", s)
        paren = core.find("(")
        eq = core.find("=")
        if paren >= 0 and (eq < 0 or paren < eq):
            continue  # a member function declared, not defined
        # split declarators at top-level commas outside <> and ()
        depth, parts, cur = 0, [], ""
        for ch in core:
            if ch in "<([":
                depth += 1
            elif ch in ">)]":
                depth -= 1
            if ch == "," and depth == 0:
                parts.append(cur)
                cur = ""
            else:
                cur += ch
        parts.append(cur)
        first_type = re.match(r"(.*?)(\w+)\s*(\[[^\]]*\])?\s*(=.*)?$", parts[0].strip())
        type_text = first_type.group(1).strip() if first_type else ""
        for p in parts:
            m = re.search(r"(\w+)\s*(\[[^\]]*\])?\s*(=.*)?$", p.strip())
            if m:
                members.append((m.group(1), type_text, stmt.split("\n")[0]))
    return members


def section(title):
    print()
    print(title)


ROWS = []


def row(name, value, note=""):
    ROWS.append((name, value, note))
    print(f"  {name:<62} {value!s:>8}  {note}")


def listing(items, limit=400):
    if VERBOSE:
        for item in list(items)[:limit]:
            print(f"      {item}")


# ---------------------------------------------------------------------------
# 1. The run state: data members of each part (procedure/run_state/*.h) and of
#    RunState itself; void* members (the type text holds `void*` or `void**`)
#    of the parts and of every other record in procedure/run_state/.
section("Run state (procedure/run_state.h and procedure/run_state/)")
parts = [("StepRunState", "procedure/run_state/step_part.h"),
         ("ByGroupRunState", "procedure/run_state/by_group_part.h"),
         ("ModelRunState", "procedure/run_state/model_part.h"),
         ("RunState", "procedure/run_state.h")]
total = voids = 0
void_names = []
for name, path in parts:
    members = struct_members(path, name) if os.path.exists(path) else None
    if members is None:
        row(f"members of {name}", "absent")
        continue
    v = [m for m in members if re.search(r"\bvoid\s*\*", m[1] + " " + m[2].split("=")[0])]
    total += len(members)
    voids += len(v)
    void_names += [f"{name}::{m[0]}" for m in v]
    row(f"members of {name}", len(members), "data members, one per declarator")
row("members in all", total)
# the records the parts hold (the per-MODEL lists and their nodes, ...) are
# run state too: a void* member there is counted with the parts' own
part_names = {name for name, _ in parts}
for path in sorted(f for f in FILES if f.startswith("procedure/run_state/") and f.endswith(".h")):
    scopes, _ = scans(path)
    for name in sorted({s.name for s in scopes if s.kind == "type" and s.name not in part_names}):
        v = [m for m in struct_members(path, name) or []
             if re.search(r"\bvoid\s*\*", m[1] + " " + m[2].split("=")[0])]
        voids += len(v)
        void_names += [f"{name}::{m[0]} ({path})" for m in v]
row("void* members", voids, ", ".join(void_names))

# ---------------------------------------------------------------------------
# 2. Declarations taking the whole run state or a part: in product headers,
#    function declarations and inline definitions whose parameter list names
#    `RunState&` (const or not) or a part (`StepRunState&`, `ByGroupRunState&`,
#    `ModelRunState&`), one per declaration; and distinct routine names, over
#    headers and sources, with a `RunState&` parameter (function-pointer
#    types are not routines).
section("Declarations taking the run state")
whole_re = re.compile(r"(?<![\w])RunState\s*&")
part_re = re.compile(r"\b(StepRunState|ByGroupRunState|ModelRunState)\s*&")
decl_whole = decl_part = 0
routines_whole = set()
for f in FILES:
    scopes, statements = scans(f)
    items = [(stmt, "decl") for scope, stmt, _ in statements] + [(s.header, "def") for s in scopes if s.kind == "function"]
    for text, what in items:
        h = drop_template_heads(text)
        paren = h.find("(")
        if paren < 0:
            continue
        params = h[paren:]
        name_m = FUNCTION_NAME.search(h[:paren])
        if not name_m:
            continue
        name = name_m.group(1).split("::")[-1]
        if name in ("void", "int", "bool", "auto", "return", "if", "while", "for", "switch", "sizeof", "decltype"):
            continue  # a function-pointer type or a call in an initialiser, not a routine
        if whole_re.search(params):
            routines_whole.add(name)
            if f.endswith(".h"):
                decl_whole += 1
        elif part_re.search(params) and f.endswith(".h"):
            decl_part += 1
row("header declarations taking RunState&", decl_whole)
row("header declarations taking a part (and no RunState&)", decl_part)
row("distinct routines with a RunState& parameter", len(routines_whole), "names, headers and sources")

# 2b. How routines reach the parts and the host's output manager:
#     - calls in procedure/ whose first two arguments are one and the same
#       run-state name (`F(run, run, ...)`, `F(run_, run_)`: a name with
#       "run" in it), the caller handing the whole run state over as two of
#       its parts; comments and literals blanked, one per call;
#     - the same in the folders another branch is splitting, named apart;
#     - routines (declarations and definitions, headers and sources, and
#       constructors) with a parameter `void* manager`: the output manager
#       passed untyped; and those taking the typed `nuv::OutputManager*`.
section("Parts handed over and output managers")
twice_re = re.compile(r"\b\w+\s*\(\s*(\w*run\w*)\s*,\s*\1\s*[,)]")
SPLIT_FOLDERS = ("procedure/graphs/", "procedure/garch_fit/", "procedure/residual_series/",
                 "procedure/output_statement/")
twice = []
for f in FILES:
    if not f.startswith("procedure/"):
        continue
    text = clean(f)
    for m in twice_re.finditer(text):
        twice.append((f, text.count("\n", 0, m.start()) + 1, re.sub(r"\s+", " ", m.group(0))))
twice_split = [t for t in twice if t[0].startswith(SPLIT_FOLDERS)]
row("(run, run) calls in procedure/", len(twice), "the same run-state name as the first two arguments")
listing(f"{f}:{line}: {call}" for f, line, call in twice)
row("  of them in graphs/, garch_fit/, residual_series/, output_statement/", len(twice_split))
untyped_re = re.compile(r"\bvoid\s*\*\s*manager\b")
typed_re = re.compile(r"\bnuv::OutputManager\s*\*\s*\w+")
untyped, typed = [], []
for f in FILES:
    scopes, statements = scans(f)
    items = [(stmt, line) for scope, stmt, line in statements] + [(s.header, s.line) for s in scopes if s.kind == "function"]
    for text, line in items:
        h = drop_template_heads(text)
        paren = h.find("(")
        if paren < 0 or not FUNCTION_NAME.search(h[:paren]):
            continue
        params = h[paren:]
        if untyped_re.search(params):
            untyped.append(f"{f}:{line}: {FUNCTION_NAME.search(h[:paren]).group(1)}")
        elif typed_re.search(params):
            typed.append(f"{f}:{line}: {FUNCTION_NAME.search(h[:paren]).group(1)}")
row("routines with a void* manager parameter", len(untyped), "declarations and definitions")
listing(untyped)
row("routines with a nuv::OutputManager* parameter", len(typed), "declarations and definitions")
listing(typed)

# ---------------------------------------------------------------------------
# 3. The work-array catalogue: any product file named work_arrays.*.
section("Work arrays")
catalogue = [f for f in FILES if re.search(r"(^|/)work_arrays?\.", f)]
row("work-array catalogue files", len(catalogue), "absent" if not catalogue else ", ".join(catalogue))

# ---------------------------------------------------------------------------
# 4. Statuses: tools/status_counts.py's counts (its rules are in its own
#    header), then the series-test statuses: enumerators of the series-test
#    status enumeration (diagnostics/series_test_request.h) whose value
#    another enumerator of it has.
section("Statuses")
out = subprocess.run([sys.executable, "tools/status_counts.py"], capture_output=True, text=True).stdout
labels = {"const": "integer status constants", "ksuccess": "kSuccess definitions",
          "fn": "status functions without [[nodiscard]]", "nodiscard": "[[nodiscard]] in product code"}
for line in out.splitlines():
    m = re.match(r"(\w+): outside optimizer (\d+), optimizer (\d+)", line)
    if m:
        row(labels.get(m.group(1), m.group(1)), f"{m.group(2)}+{m.group(3)}", "outside optimizer/ + optimizer/ (status_counts.py)")
shared = []
text = clean("diagnostics/series_test_request.h") if os.path.exists("diagnostics/series_test_request.h") else ""
m = re.search(r"namespace series_test_status\s*\{\s*enum[^{]*\{(.*?)\}", text, re.S)
if m:
    values = defaultdict(list)
    for name, value in re.findall(r"(k\w+)\s*=\s*(-?\w+)", m.group(1)):
        values[value].append(name)
    shared = [v for v in values.values() if len(v) > 1]
row("series-test statuses sharing a value", sum(len(v) for v in shared), " ".join("=".join(v) for v in shared))

# FloatingPointException in host/: host files naming it (a catch there would
# mean the module lets it cross); and the module's entry routines that catch
# it before returning to the host.
host_fp = [f for f in FILES if f.startswith("host/") and "FloatingPointException" in clean(f)]
module_catch = [f for f in FILES if not f.startswith("host/") and re.search(r"catch\s*\(\s*const\s+FloatingPointException", clean(f))]
row("host/ files naming FloatingPointException", len(host_fp), ", ".join(host_fp))
row("module files catching it (turned into a completion code)", len(module_catch), ", ".join(module_catch))

# ---------------------------------------------------------------------------
# 5. Message numbers: integer constants (constexpr/const int, int32_t,
#    uint16_t) whose name ends in Message or Msg (group numbers, pools,
#    offsets and argument counts are not messages) at a file's own scope
#    (in a .cpp, or a header outside module/host/ and interface/); and
#    literal message numbers: a call of a message service (the host's
#    HostMessage* family, zmsgtxa/zmsgsav, FetchMessageText,
#    KernelMessageText) whose group and number are both integer literals.
section("Message numbers")
const_re = re.compile(r"constexpr\s+(?:int|std::int32_t|int32_t|std::uint16_t)\s+(k\w*(?:Message|Msg))\s*=\s*(\d+)")
service_re = re.compile(r"\b(HostMessage|HostMessageSecondary|HostMessageToBuffer|HostOutputTextFromMessageArgs|"
                        r"HostOutputTextFromMessage|HostMessageText|FetchMessageText|zmsgtxa|zmsgsav|KernelMessageText)"
                        r"\s*\(\s*(?:[^,()]+,\s*[^,()]+,\s*)?(\d+)\s*,\s*(\d+)")
for area, test in (("outside optimizer/", lambda f: not f.startswith("optimizer/")),
                   ("optimizer/", lambda f: f.startswith("optimizer/"))):
    consts, literals = [], []
    for f in FILES:
        if not test(f) or f.startswith(("host/", "interface/")):
            continue
        for m in const_re.finditer(clean(f)):
            consts.append(f"{f}: {m.group(1)} = {m.group(2)}")
        for m in service_re.finditer(clean(f)):
            literals.append(f"{f}: {m.group(1)}({m.group(2)}, {m.group(3)})")
    files = {c.split(":")[0] for c in consts}
    row(f"message-number constants, {area}", len(consts), f"in {len(files)} files")
    listing(consts)
    row(f"literal message numbers in service calls, {area}", len(literals))
    listing(literals)
scanner = "tests/host_core/message_catalogue_test.cpp"
row("message scanner test lines", sum(1 for _ in open(scanner)) if os.path.exists(scanner) else "absent", scanner)

# ---------------------------------------------------------------------------
# 6. Statement kinds by first letter: `IsStatement(s, 'M')` (a character
#    literal as the kind) and `x[0] == 'M'` / `'M' == x[0]` comparisons of a
#    name's first letter with an upper-case letter.
section("Statement kinds by first letter")
kind_char = re.compile(r"IsStatement\s*\([^,()]+,\s*'")
first_letter = re.compile(r"\[0\]\s*==\s*'[A-Za-z]'|'[A-Za-z]'\s*==\s*[\w.>-]+\[0\]")
found_char, found_first = [], []
for f in FILES:
    for k, line in enumerate(raw(f).splitlines(), 1):
        code = line.split("//")[0]
        if kind_char.search(code):
            found_char.append(f"{f}:{k}: {code.strip()}")
        if first_letter.search(code):
            found_first.append(f"{f}:{k}: {code.strip()}")
row("IsStatement(s, 'X') calls", len(found_char))
listing(found_char)
row("name[0] == 'X' comparisons", len(found_first), "any name (statement kinds, procedure names, rules)")
listing(found_first)

# ---------------------------------------------------------------------------
# 7. SeriesTestRequest: its own data members with those of SeriesTestCommon
#    (a member that is a record counts once), and the leaf fields when each
#    record member declared in the same header is opened.
section("SeriesTestRequest")
header = "diagnostics/series_test_request.h"
if os.path.exists(header):
    own = struct_members(header, "SeriesTestRequest") or []
    common = struct_members(header, "SeriesTestCommon") or []
    row("members (SeriesTestCommon + the request's records)", f"{len(common)}+{len(own)}")
    leaves = 0
    for name, type_text, _ in own:
        inner = struct_members(header, type_text.split("::")[-1].strip())
        leaves += len(inner) if inner else 1
    row("fields with the family records opened", len(common) + leaves)

# ---------------------------------------------------------------------------
# 8. Product files named like unit tests: *_test.cpp/.h or *_tests.cpp/.h.
section("File names")
named = [f for f in FILES if re.search(r"_tests?\.(cpp|h)$", f)]
row("product files named *_test(s).cpp/.h", len(named), ", ".join(named))

# ---------------------------------------------------------------------------
# 9. Places holding a default of MAXITER= CONVERGE= NSIMUL= SEED= SLSTAY=
#    SINGULAR= (and the significance levels ALPHA*): named constants whose
#    name says default (kDefault..., k<Option>Default..., or any constant in
#    a namespace named option_default) and the option (MaxIter/Iteration,
#    Converge, Simul, Seed, Slstay, Singular, Significance, Alpha, Cusum, Ers or the tests' tolerance)
#    whose value is not taken from the generated grammar defaults
#    (`<record>_default::k...`); and numeric literals handed to an option
#    read or write of an option slot (ReadOptionValue/complete/SetSlotValue(...
#    kMaxiter, 50)),
#    and members of records initialised with a number literal under the
#    option's name (`double singular = 1e-12;`, slstay, converge,
#    max_iterations, simulation_count, simulation_seed). Besides these
#    options, any option slot read with a number literal for its default:
#    `ValueOr(s, ModelSlot::kBdsM, 20)` and `SlotPresent(s, X) ? ... : 4`.
#    Then the defaults the grammars write (`default=v`, `default(C)=v` on a
#    slot action, `default` on a set action that writes a named value).
section("Option defaults")
option_words = r"(MaxIter|Iterations|Converge|Simul|Seed|Slstay|Singular|Significance|TestTolerance|Alpha|Cusum|Ers)"
def_const = re.compile(r"constexpr\s+[\w:]+\s+(k(?:Default)?\w*)\s*=\s*([^;]+);")
slot_literal = re.compile(r"(?:ReadOptionValue|complete|SetSlotValue)\s*\([^;]*?Slot::k(\w+)\s*,\s*([1-9][0-9.eE+-]*|0\.[0-9]*[1-9][0-9eE+-]*)\s*\)")  # 0: "not given"
member_literal = re.compile(r"^\s*(?:double|float|int|std::int32_t|std::int64_t)\s+"
                            r"(singular|slstay|converge|max_iterations|simulation_count|simulation_seed)\s*=\s*"
                            r"([1-9][0-9.eE+-]*|0\.[0-9]*[1-9][0-9eE+-]*)\s*;", re.M)  # 0: "not given"
number_literal = r"-?[0-9][0-9.eE+-]*"
value_or_literal = re.compile(r"\bValueOr\s*\(\s*\w+\s*,\s*\w*Slot::k(\w+)\s*,\s*(" + number_literal + r")\s*\)")
present_literal = re.compile(r"\bSlotPresent\s*\(\s*\w+\s*,\s*\w*Slot::k(\w+)\s*\)\s*\?(?:[^:;?]|::)*?:\s*("
                             + number_literal + r")\s*[;)]")
places = []
for f in FILES:
    text = clean(f)
    for m in value_or_literal.finditer(text):
        places.append(f"{f}: literal {m.group(2)} for {m.group(1)}")
    for m in present_literal.finditer(text):
        places.append(f"{f}: literal {m.group(2)} for {m.group(1)}")
    for m in def_const.finditer(text):
        name = m.group(1)
        in_default_ns = re.search(r"namespace\s+[\w:]*option_default", text[:m.start()]) is not None
        from_grammar = re.search(r"\w+_default::k", m.group(2)) is not None
        option_then_default = re.match(r"k" + option_words + r"Default", name) is not None
        if ((name.startswith("kDefault") or in_default_ns) and re.search(option_words, name)
                or option_then_default) and not from_grammar:
            places.append(f"{f}: {name} = {m.group(2).strip()}")
    for m in member_literal.finditer(text):
        places.append(f"{f}: member {m.group(1)} = {m.group(2)}")
    for m in slot_literal.finditer(text):
        places.append(f"{f}: literal {m.group(2)} for {m.group(1).upper()}=")


def written_grammar_defaults(path):
    """The defaults a grammar file writes, one per option and context. A
    default inside a template (`<slot %c default=12>`) is one per option the
    template is instantiated with, its %parameters bound through nested
    calls."""
    rules = {}  # name -> (parameters, [(line number, text)])
    current = None
    for k, line in enumerate(open(path), 1):
        line = line.split("#", 1)[0]
        m = re.match(r"(\w+)(?:\(([^)]*)\))?\s*:", line)
        if m:
            params = [p.strip() for p in m.group(2).split(",")] if m.group(2) else []
            current = rules.setdefault(m.group(1), (params, []))
            line = line[m.end():]
        if current is not None:
            current[1].append((k, line))
    found = {}
    seen = set()

    def bound(name, bindings):
        return bindings.get(name, name) if name.startswith("%") else name

    def walk(rule, bindings):
        key = (rule, tuple(sorted(bindings.items())))
        if key in seen:
            return
        seen.add(key)
        for k, line in rules[rule][1]:
            for m in re.finditer(r"<slot\s+(%?\w+)(?:=\d+)?[^>]*?((?:\s+default(?:\(\w+\))?=\S+?)+)\s*>", line):
                for d in re.findall(r"default(\(\w+\))?=([^\s>]+)", m.group(2)):
                    found.setdefault((bound(m.group(1), bindings), d[0]), f"{path}:{k}: {bound(m.group(1), bindings)} "
                                                                         f"default{d[0]}={d[1]}")
            for m in re.finditer(r"<set\s+(%?\w+)(?:=\d+)?\s+(\w+)=-?\d+\s+default\s*>", line):
                found.setdefault((bound(m.group(1), bindings), ""),
                                 f"{path}:{k}: {bound(m.group(1), bindings)} default={m.group(2)}")
            for m in re.finditer(r"\b(\w+)\(([^()]*)\)", line):
                if m.group(1) in rules and rules[m.group(1)][0]:
                    arguments = [re.sub(r"=.*", "", a.strip()) for a in m.group(2).split(",")]
                    walk(m.group(1), {p: bound(a, bindings) for p, a in zip(rules[m.group(1)][0], arguments)})

    for rule, (params, _) in rules.items():
        if not params:
            walk(rule, {})
    return [found[key] for key in sorted(found)]


grammar_defaults = []
for g in ("procedure/grammar/kestrel.grammar", "procedure/grammar/merlin.grammar"):
    if os.path.exists(g):
        grammar_defaults += written_grammar_defaults(g)
files = {p.split(":")[0] for p in places}
row("places in code holding one of these defaults", len(places), f"in {len(files)} files")
listing(places)
row("defaults written in the grammars", len(grammar_defaults), "one per option and context")
listing(grammar_defaults)

# ---------------------------------------------------------------------------
# 10. Public functions sharing a name: free functions declared in product
#     headers (outside an anonymous namespace, not static, not a member)
#     under a name that two or more headers declare; CompleteModelOptions
#     named apart.
section("Public functions sharing a name")
declared = defaultdict(set)
signatures = defaultdict(set)
for f in FILES:
    if not f.endswith(".h"):
        continue
    scopes, statements = scans(f)
    heads = [(sc, st) for sc, st, _ in statements] + [(s.parent, s.header) for s in scopes if s.kind == "function"]
    for scope, text in heads:
        if scope.kind not in ("file", "namespace") or scope.in_anonymous_namespace():
            continue
        h = drop_template_heads(text).strip()
        if re.match(r"(static|using|typedef|friend|return)\b", h) or "operator" in h:
            continue
        paren = h.find("(")
        eq = [i for i in top_level(h, "=")]
        if paren < 0 or (eq and eq[0] < paren):
            continue
        m = FUNCTION_NAME.search(h[:paren])
        if not m or "::" in m.group(1) or not re.search(r"\w\s", h[:paren].strip()):
            continue
        declared[m.group(1)].add(f)
        params = re.sub(r"\s+", "", h[paren:].split("{")[0])
        params = re.sub(r"=[^,)]*", "", params)  # default arguments
        signatures[m.group(1)].add(re.sub(r"\b[a-z_]\w*(?=[,)\[])", "", params))  # parameter names
shared_names = {k: v for k, v in declared.items() if len(v) > 1}
same = [k for k in shared_names if len(signatures[k]) == 1]
row("names declared in two or more headers", len(shared_names),
    f"{len(same)} of them one routine declared again (same parameters)")
for name in ("CompleteModelOptions",):
    row(f"  headers declaring {name}", len(declared.get(name, ())), ", ".join(sorted(declared.get(name, ()))))
listing(f"{k}: {', '.join(sorted(v))}" for k, v in sorted(shared_names.items(), key=lambda kv: (-len(kv[1]), kv[0])))

# ---------------------------------------------------------------------------
# 11. Function lengths: lines from the line of a definition's signature to
#     its closing brace, for definitions at namespace or class scope.
section("Function lengths (lines, signature to closing brace)")
lengths = []
for f in FILES:
    scopes, _ = scans(f)
    for s in scopes:
        if s.kind == "function" and s.parent.kind in ("file", "namespace", "type"):
            lengths.append((s.end_line - s.line + 1, s.name, f, s.line))
# The orchestrators named by the issue: the three split first, then the five
# longest procedure routines of the same audit.
for name in ("RunStatementPass", "zlev", "StatementBuilder::Perform", "BuildFitPlotData",
             "EstimateAndReportLikelihood", "ComputeResidualSeriesWith",
             "WriteOutputDataSet"):
    hits = [x for x in lengths if x[1] == name or x[1].endswith("::" + name.split("::")[-1]) and "::" in name]
    hits = [x for x in hits if x[1] == name or (("::" in name) and x[1].endswith(name))]
    if hits:
        for length, nm, f, line in hits:
            row(f"{name}", length, f"{f}:{line}")
    else:
        row(f"{name}", "absent")
print("  longest ten in procedure/:")
for length, name, f, line in sorted((x for x in lengths if x[2].startswith("procedure/")), reverse=True)[:10]:
    row(f"    {name}", length, f"{f}:{line}")

# ---------------------------------------------------------------------------
# 12. Include cycles between subfolders of procedure/ and of host/: a graph
#     with an edge from a file's place to the place of each quoted include of
#     the same top folder, places as tools/layers/check_layers.py gives them
#     (a folder; the files directly in the top folder either with the ground
#     or above every folder); a cycle is a strongly connected set of two or
#     more places. The layer check refuses upward includes; this graph does
#     not use its order, so it also shows cycles the order would hide.
section("Subfolder include cycles")
include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "layers"))
import check_layers  # noqa: E402


def place(path):
    top_, rank = check_layers.folder_place(path)
    order = check_layers.FOLDER_ORDERS[top_][1]
    if rank == len(order):
        return "(top files)"
    # The ground's files stand with the folder the layer check places them
    # with; a subfolder the order names (as fit/record) stands apart.
    return order[rank] if rank >= 0 else path.split("/")[1] + "(unplaced)"


def strongly_connected(graph):
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(comp)

    for v in list(graph):
        if v not in index:
            visit(v)
    return out


sys.setrecursionlimit(10000)
for top in ("procedure", "host"):
    graph = defaultdict(set)
    for f in FILES:
        if not f.startswith(top + "/"):
            continue
        src = place(f)
        graph[src]
        for inc in include_re.findall(raw(f)):
            if not inc.startswith(top + "/"):
                continue
            dst = place(inc)
            if dst != src:
                graph[src].add(dst)
    cycles = [sorted(c) for c in strongly_connected(graph) if len(c) > 1]
    row(f"{top}/: cycles", len(cycles), "; ".join(f"{len(c)} folders ({' '.join(c)})" for c in cycles))

# ---------------------------------------------------------------------------
# 13. Host statics that outlive a run: in host/ sources, variables with
#     static storage and mutable state: (a) at namespace scope (named or
#     anonymous namespace, or `static`), not const/constexpr, not extern
#     declarations, not functions; (b) `static` or `thread_local` variables
#     inside a function body, not const/constexpr. The host's per-run state
#     belongs in its instance; each found here outlives a program run in the
#     same process.
section("Host statics")
ns_vars, fn_statics = [], []
decl_skip = re.compile(r"(using|typedef|template|namespace|friend|struct|class|enum|union|static_assert|extern|return)\b")
for f in FILES:
    if not f.startswith("host/") or not f.endswith((".cpp", ".h")):
        continue
    scopes, statements = scans(f)
    for scope, stmt, line in statements:
        if scope.kind not in ("file", "namespace"):
            continue
        s = re.sub(r"\s+", " ", stmt).strip()
        s = re.sub(r"^(\[\[[^\]]*\]\] )+", "", s)
        if not s or decl_skip.match(s) or re.search(r"\b(constexpr|const|constinit\s+const)\b", s.split("=")[0]):
            continue
        paren = s.find("(")
        eq = s.find("=")
        brace = s.find("{}")
        if paren >= 0 and (eq < 0 or paren < eq) and (brace < 0 or paren < brace):
            continue  # a function declaration
        if not re.match(r"[\w:<>,\s*&\[\]]+\s+[*&]?\w+", s):
            continue
        ns_vars.append(f"{f}:{line}: {s[:90]}")
    text = clean(f)
    body_scopes = [s for s in scopes if s.kind == "function"]
    lines = text.split("\n")
    # function-local statics: a `static`/`thread_local` declaration on a line
    # that lies inside a function body of this file, after the line of its
    # opening brace (a member function's header may start at an access
    # specifier above a `static` member function's own line)
    ranges = [(s.brace_line, s.end_line) for s in body_scopes if s.parent.kind in ("file", "namespace", "type")]
    for k, code in enumerate(lines, 1):
        m = re.match(r"\s*(static|thread_local)\s+(?!constexpr\b|const\b|inline\b|_assert|cast)(.*)", code)
        if not m or re.match(r"\s*(static|thread_local)\s+(thread_local\s+)?(constexpr|const)\b", code):
            continue
        if any(a < k <= b for a, b in ranges):
            fn_statics.append(f"{f}:{k}: {code.strip()[:90]}")
row("namespace-scope mutable variables in host/", len(ns_vars))
listing(ns_vars)
row("function-local mutable statics in host/", len(fn_statics))
listing(fn_statics)

# ---------------------------------------------------------------------------
# 14. File-local helpers defined in two or more files: free functions
#     defined in an anonymous namespace or declared static at namespace
#     scope, counted by name (without a class or namespace qualifier; member
#     functions of file-local classes are not counted).
section("File-local helpers")
local = defaultdict(set)
for f in FILES:
    scopes, _ = scans(f)
    for s in scopes:
        if s.kind != "function" or s.parent.kind not in ("file", "namespace") or "::" in s.name or not s.name:
            continue
        if s.parent.in_anonymous_namespace() or s.static:
            local[s.name].add(f)
repeated = {k: v for k, v in local.items() if len(v) > 1}
top = sorted(repeated.items(), key=lambda kv: (-len(kv[1]), kv[0]))[:5]
row("file-local helper names defined in 2+ files", len(repeated),
    "most: " + ", ".join(f"{k} ({len(v)})" for k, v in top))
listing(f"{k}: {len(v)} files" for k, v in sorted(repeated.items(), key=lambda kv: (-len(kv[1]), kv[0])))

# ---------------------------------------------------------------------------
# 15. The likelihood fits and the ways to report:
#     - likelihood drivers: definitions whose body calls the optimiser's
#       public entry `RunOptimizer(request)` (one argument; the entry's own
#       phases take two);
#     - copies of a fit on its way from the optimiser to the tables, OUTEST,
#       OUTPUT and the graphs: routines in procedure/ and outputs/ (any name)
#       that store a fit into a record kept for a later stage to read back.
#       The kept records are the run state's fit statistics (`.fit` of a
#       run-state name, `run.fit`, `model_run.fit`, `state.fit`), the group's
#       fitted model (`fitted_model` itself or its `fit` and `regression`),
#       the final-fit members of the model's estimation (`final_statistics`,
#       `ar_final`, `likelihood_final`), and any
#       object of a fit-record type (FitStatistics, FittedModel, FitRecord,
#       the ...FitRecord records, LikelihoodEstimates, ArFinalEstimates,
#       LikelihoodFinalEstimates) reached through a non-const reference. A
#       routine counts once when its body (comments and literals blanked)
#       assigns such a record or a member of it, calls assign/push_back/
#       insert/resize/clear/emplace_back on it, or writes through a non-const
#       reference of a fit-record type (a parameter or a local bound to one),
#       or calls KeepFitRecord (the store of a road's record). A record
#       built in a local and handed to KeepFitRecord is counted at the store,
#       once; a routine that only hands a kept record to another routine
#       that writes it is not counted (the other one is); views and inputs
#       built for one output call (OutestFit, the OUTPUT and graph pass
#       models, the residual series' description, table inputs) keep
#       nothing and are not counted;
#     - literal log lines: calls of the host's log services (HostLogPrintf,
#       HostLogDiagnostic, HostInternalError) whose first argument is a
#       string literal, in module code (outside host/, interface/ and
#       module/host/, which provides them): texts that are not in the
#       message catalogue;
#     - places that write messages outside procedure/: calls of a message
#       writer (IssueMessage, ReportMessage and the other Report...Message
#       sinks, HostMessage, HostMessageSecondary, HostStatusMessage (the
#       host's ERROR line for a failed status), the log services) in module
#       code outside procedure/, host/, interface/ and module/host/;
#       declarations and definitions are not calls;
#     - folder cycles: the cycles tools/layers/check_layers.py still knows
#       (its check fails on any other, and on a known one no longer found);
#     - routine lengths in variance/ and outputs/ as in 11, and how many
#       are longer than 80 lines.
section("Likelihood fits and reporting")


def routines(prefixes=("",)):
    """Every routine defined at file, namespace or class level in the files
    below these folders: (file, scope, the routine's cleaned lines)."""
    for f in FILES:
        if not f.startswith(prefixes):
            continue
        scopes, _ = scans(f)
        lines = clean(f).split("\n")
        for s in scopes:
            if s.kind == "function" and s.parent.kind in ("file", "namespace", "type"):
                yield f, s, "\n".join(lines[s.line - 1:s.end_line])


drivers = []
optimizer_entry = re.compile(r"\bRunOptimizer\(\s*[\w.]+\s*\)")
for f, s, body in routines():
    if optimizer_entry.search(body):
        drivers.append(f"{s.name} ({f}:{s.line})")
row("likelihood drivers", len(drivers), ", ".join(drivers))

STORE = r"\s*(?:=(?!=)|\.(?:assign|push_back|insert|resize|clear|emplace_back)\()"
MUTATE = r"(?:\.\w+)*" + STORE
kept_member_write = re.compile(
    r"(?<![\w.])(?:(?:\w*run\w*|state)\.(?:fit\b(?:\.\w+)*|fitted_model(?:\.(?:fit|regression|statistics)\b(?:\.\w+)*)?)|"
    r"\w+\.(?:final_statistics|ar_final|likelihood_final)\b(?:\.\w+)*)" + STORE)
FIT_RECORD_TYPES = ("FitStatistics|FittedModel|FitRecord|LeastSquaresFitRecord|ArErrorsFitRecord|GarchFitRecord|"
                    "HeteroFitRecord|LikelihoodEstimates|ArFinalEstimates|LikelihoodFinalEstimates")
record_reference = re.compile(r"(\bconst\s+)?(?<![\w:])(?:kestrel::)?(?:" + FIT_RECORD_TYPES + r")\s*&\s*(\w+)")
store_call = re.compile(r"(?<![\w:.>])KeepFitRecord\s*\(")


def copies_a_fit(text):
    """Whether a routine's text (header and body) stores a fit into a kept record."""
    if store_call.search(text) or kept_member_write.search(text):
        return True
    for m in record_reference.finditer(text):
        if m.group(1):
            continue  # a const reference only reads
        if re.search(r"(?<![\w.])" + re.escape(m.group(2)) + MUTATE, text[m.end():]):
            return True
    return False


fit_copies = []
for f, s, body in routines(("procedure/", "outputs/")):
    # from the routine's own name on (a scope's first line may hold the
    # end of the statement before it); KeepFitRecord's own definition
    # from its body on
    short = s.name.split("::")[-1]
    body = body[max(body.find(short), 0):]
    text = body if short != "KeepFitRecord" else body[body.find("{"):]
    if copies_a_fit(text):
        fit_copies.append(f"{s.name} ({f}:{s.line})")
row("copies of a fit between the optimiser and the outputs", len(fit_copies), ", ".join(fit_copies))

# Where a fit's SSE and error degrees of freedom are held: the members named
# sse, error_df or final_error_df of the records a fit is kept in (the fit's
# statistics, the kept fit and its kind's record, the model's estimation).
# The least-squares pass's own result (OlsFit) is not counted: it is the fit
# the others are made from; nor is a road's end handed back to the
# estimation (LaterRoadEnd), a return value read once where it is returned.
FIT_HOLDERS = ("tables/fit_statistics.h", "procedure/run_state/by_group_part.h",
               "procedure/fit/record/fit_record.h", "estimation/model_estimation.h")
held_statistic = re.compile(r"(?<![\w.])(?:sse|error_df|final_error_df)\s*=\s*0\b")
held = [f"{m.group(0).split()[0]} ({f})" for f in FIT_HOLDERS if f in FILES
        for m in held_statistic.finditer(clean(f))]
row("members holding a fit's sse or error_df", len(held), ", ".join(held))

# How many copies of a likelihood fit's estimates the kept fit holds, for
# each kind of likelihood fit: the vectors of doubles among the data members
# of the kept fit (FittedModel) and of the kind's record, but for the HETERO
# replacement values a GARCH record's settings read (values the MODEL
# statement gave, not estimates). The likelihood part (covariance, score
# rows) is a struct of its own and is not counted.
SETTINGS_VALUES = {"hetero_replacements_"}


def kept_estimate_vectors(record):
    found = []
    for f in FILES:
        if not f.endswith(".h"):
            continue
        for holder in ("FittedModel", record):
            for name, type_text, _ in struct_members(f, holder) or []:
                if re.fullmatch(r"(?:std::)?vector<double>", type_text.replace(" ", "")) and name not in SETTINGS_VALUES:
                    found.append(f"{holder}::{name} ({f})")
    return found


kept_estimates = kept_estimate_vectors("GarchFitRecord")
row("copies of a GARCH fit's estimates in the kept fit", len(kept_estimates), ", ".join(kept_estimates))
kept_hetero_estimates = kept_estimate_vectors("HeteroFitRecord")
row("copies of a HETERO fit's estimates in the kept fit", len(kept_hetero_estimates),
    ", ".join(kept_hetero_estimates))

# One road for every likelihood fit: the routines that open the likelihood's
# engine (the GARCH and HETERO roads each had their own before the kinds
# shared one road).
engine_call = re.compile(r"(?<![\w:.>])OpenEngineBridge\s*\(")
engine_openers = []
for f, s, body in routines(("procedure/",)):
    if engine_call.search(body[body.find("{"):] if "{" in body else ""):
        engine_openers.append(f"{s.name} ({f}:{s.line})")
row("roads opening a likelihood engine", len(engine_openers), ", ".join(engine_openers))

MESSAGE_SERVICE_TOPS = ("host/", "interface/", "module/host/")
log_service = r"HostLogPrintf|HostLogDiagnostic|HostInternalError"
literal_log = re.compile(r"\b(?:" + log_service + r")\(\s*\"")
literal_logs = []
for f in FILES:
    if f.startswith(MESSAGE_SERVICE_TOPS):
        continue
    text = raw(f)
    for m in literal_log.finditer(text):
        literal_logs.append(f"{f}:{text.count(chr(10), 0, m.start()) + 1}")
row("literal log lines outside the catalogue", len(literal_logs), "module code outside host/ and module/host/")
listing(literal_logs)

message_writer = re.compile(r"(?<![\w:.>])(IssueMessage|ReportMessage|Report\w*Message|HostMessage|"
                            r"HostMessageSecondary|HostStatusMessage|" + log_service + r")\(")
declared = re.compile(r"(?:[\w:>&*]+)\s+$")
writers = defaultdict(int)
writer_files = defaultdict(int)
for f in FILES:
    if f.startswith(("procedure/",) + MESSAGE_SERVICE_TOPS):
        continue
    text = clean(f)
    for m in message_writer.finditer(text):
        before = text[text.rfind("\n", 0, m.start()) + 1:m.start()]
        words = before.split()
        if words and declared.search(before) and words[-1] not in ("return", "else", "do", "(", "?", ":"):
            continue  # a declaration or definition, not a call
        writers[f.split("/")[0] + "/"] += 1
        writer_files[f] += 1
row("places that write messages outside procedure/", sum(writers.values()),
    ", ".join(f"{top} {n}" for top, n in sorted(writers.items())))
listing(f"{f}: {n}" for f, n in sorted(writer_files.items()))

row("folder cycles", len(check_layers.KNOWN_FOLDER_CYCLES),
    "; ".join(" <-> ".join(sorted(c)) for c in check_layers.KNOWN_FOLDER_CYCLES))

LONG_ROUTINE = 80
for top in ("variance/", "outputs/"):
    inside = sorted((x for x in lengths if x[2].startswith(top)), reverse=True)
    row(f"routines over {LONG_ROUTINE} lines in {top}", sum(1 for x in inside if x[0] > LONG_ROUTINE))
    print(f"  longest five in {top}:")
    for length, name, f, line in inside[:5]:
        row(f"    {name}", length, f"{f}:{line}")

# ---------------------------------------------------------------------------
# 16. A model's fit settings: MAXITER=, CONVERGE=, OPTMETHOD= and UPDTE$= are
#     decoded once per MODEL statement (procedure/model_decode/) into the
#     record everything below reads. Counted outside the decode and the
#     statement pass (which completes the statement with the PROC
#     statement's values), comments and literals blanked: each read of one
#     of these options from a statement (a SlotPresent/SlotInt/SlotNumber
#     call naming its ModelSlot, over several lines too), and each use of
#     the default of MAXITER= or CONVERGE= (its model_default constant)
#     other than as a member's initialiser.
section("A model's fit settings")
SETTINGS_DECODE_TOPS = ("procedure/model_decode/", "procedure/statement_pass/")
setting_read = re.compile(r"\bSlot(?:Present|Int|Number)\s*\([^;()]*?\bModelSlot::k(?:Maxiter|Converge|Optmethod|Update)\b")
setting_default = re.compile(r"\bmodel_default::k(?:Maxiter|Converge)\b")
member_initialiser = re.compile(r"^\s*(?:const\s+)?[\w:]+\s+\w+\s*=\s*(?:kestrel_options::)?model_default::k\w+\s*;")
setting_places = []
for f in FILES:
    if f.startswith(SETTINGS_DECODE_TOPS):
        continue
    text = clean(f)
    lines = text.split("\n")
    for m in setting_read.finditer(text):
        setting_places.append(f"{f}:{text.count(chr(10), 0, m.start()) + 1}")
    for m in setting_default.finditer(text):
        line = text.count(chr(10), 0, m.start()) + 1
        if not member_initialiser.match(lines[line - 1]):
            setting_places.append(f"{f}:{line}")
row("fit-setting reads and defaults outside the decode", len(setting_places), ", ".join(setting_places))

# ---------------------------------------------------------------------------
# 13. A variance process in one file. Each process (GARCH, EGARCH, QGARCH,
#     TGARCH, PGARCH) is described in variance/processes/, which the rest
#     reads. Comments and literals blanked:
#     - a branch on the process type is a `case` label naming a
#       VarianceModelType value, or a comparison (== or !=) with one on
#       either side; a member's initialiser is not a branch. Counted by
#       file, outside variance/processes/.
#     - a process's parameter names are the string literals of its blocks
#       ("EARCH", "QARCHB", "_AHQ_", "THETA", ..., comments blanked): counted
#       by file outside variance/processes/, as a second table of them
#       would name a process again.
section("Variance processes")
PROCESS_TOP = "variance/processes/"
type_branch = re.compile(r"\bcase\s+(?:variance::)?VarianceModelType::\w+|[=!]=\s*(?:variance::)?VarianceModelType::\w+"
                         r"|\b(?:variance::)?VarianceModelType::\w+\s*[=!]=")
block_name = re.compile(r'"(?:EARCH|EGARCH|THETA|_THETA_|QARCHA|QARCHB|_AHQ_|QGARCH|TARCHA|TARCHB|_AHT_|TGARCH|'
                        r'PARCHA|PARCHB|_AHP_|PGARCH|LAMBDA|_LAMBDA_)"')
branching, naming = [], []
for f in FILES:
    if f.startswith(PROCESS_TOP):
        continue
    places = [f"{f}:{clean(f).count(chr(10), 0, m.start()) + 1}" for m in type_branch.finditer(clean(f))]
    if places:
        branching.append(f"{f} ({len(places)})")
        listing(places)
    if block_name.search(blank_comments_and_literals(raw(f), keep_literals=True)):
        naming.append(f)
row("files branching on a variance process type outside variance/processes/", len(branching), ", ".join(branching))
row("files naming a variance process's parameters outside variance/processes/", len(naming), ", ".join(naming))

#     - a branch on a process through its feasible set: a `case` label or a
#       comparison naming the VarianceFamily of a process that takes no
#       TYPE= kind (kEgarch, kQgarch, kTgarch, kPgarch); the kinds' own
#       families are plain GARCH's. Counted by file outside
#       variance/processes/, and again over the start and grid files (the
#       start values, the second starts and their grids), which read a
#       process's start values, the bound of its shape parameter and its
#       grid points from its description.
PROCESS_FAMILY = r"(?:variance::)?VarianceFamily::k(?:Egarch|Qgarch|Tgarch|Pgarch)\b"
family_branch = re.compile(rf"\bcase\s+{PROCESS_FAMILY}|[=!]=\s*{PROCESS_FAMILY}|{PROCESS_FAMILY}\s*[=!]=")
START_FILES = re.compile(r"variance/(?:grid_kinds|variance_start_values|second_starts|grid_second_start|"
                         r"lag_spread_grid)\.(?:h|cpp)$")
family_files, start_branching = [], []
for f in FILES:
    if f.startswith(PROCESS_TOP):
        continue
    places = [f"{f}:{clean(f).count(chr(10), 0, m.start()) + 1}" for m in family_branch.finditer(clean(f))]
    places += [f"{f}:{clean(f).count(chr(10), 0, m.start()) + 1}" for m in type_branch.finditer(clean(f))
               if START_FILES.match(f)]
    if not places:
        continue
    listing(places)
    if family_branch.search(clean(f)):
        family_files.append(f)
    if START_FILES.match(f):
        start_branching.append(f)
row("files branching on a process's feasible set outside variance/processes/", len(family_files),
    ", ".join(family_files))
row("start and grid files branching on a variance process", len(start_branching), ", ".join(start_branching))

#     - where a new process must be entered besides its own files and its
#       registry line: a file naming a process's TYPE= value
#       (ModelGarchType::kEgarch, kQgarch, kTgarch, kPgarch) or its byte of
#       the run state's flags (ModelFlags::egarch, ..., or a member access
#       f.egarch, flags.qgarch, ...), comments and literals blanked, and a
#       grammar writing a process's TYPE= value (<set ... QGARCH=7>) instead
#       of the alternatives the generator makes from the descriptions.
#       Outside variance/processes/, the layout that declares the bytes
#       (procedure/run_state/model_settings.h) and the table that ties a
#       description's byte number to them (procedure/settings/process_flags.h).
PROCESS_NAMES = r"(?:Egarch|Qgarch|Tgarch|Pgarch)"
process_keyword_or_byte = re.compile(rf"\bModelGarchType::k{PROCESS_NAMES}\b"
                                     r"|\bModelFlags::(?:egarch|qgarch|tgarch|pgarch)\b"
                                     r"|\b\w*flags\s*\.\s*(?:egarch|qgarch|tgarch|pgarch)\b|\bf\.(?:egarch|qgarch|tgarch|pgarch)\b")
grammar_process_value = re.compile(r"<set\s+\w+=\d+\s+(?:EGARCH|QGARCH|TGARCH|PGARCH)=\d+")
KEYWORD_TABLES = ("procedure/run_state/model_settings.h", "procedure/settings/process_flags.h")
GRAMMARS = sorted(f for f in subprocess.run(["git", "ls-files"], capture_output=True, text=True,
                                            check=True).stdout.split()
                  if f.endswith(".grammar") and not f.startswith(SKIP_TOPS) and os.path.exists(f))
keyword_places = []
for f in FILES:
    if f.startswith(PROCESS_TOP) or f in KEYWORD_TABLES:
        continue
    places = [f"{f}:{clean(f).count(chr(10), 0, m.start()) + 1}" for m in process_keyword_or_byte.finditer(clean(f))]
    if places:
        keyword_places.append(f"{f} ({len(places)})")
        listing(places)
for f in GRAMMARS:
    text = "\n".join(line.split("#", 1)[0] for line in raw(f).split("\n"))
    places = [f"{f}:{text.count(chr(10), 0, m.start()) + 1}" for m in grammar_process_value.finditer(text)]
    if places:
        keyword_places.append(f"{f} ({len(places)})")
        listing(places)
row("files naming a variance process's TYPE= value or flag byte outside its description", len(keyword_places),
    ", ".join(keyword_places))

# ---------------------------------------------------------------------------
# Ceilings: figures that once brought down must not rise again. A change that
# lowers one lowers its ceiling here in the same commit; `--check` (the
# source check ctest runs) fails on any figure above its ceiling. A value
# "a+b" (outside optimizer/ + optimizer/) is held part by part.
CEILINGS = {
    "void* members": 0,
    "header declarations taking RunState&": 39,
    "distinct routines with a RunState& parameter": 83,
    "(run, run) calls in procedure/": 44,
    "routines with a void* manager parameter": 0,
    "work-array catalogue files": 0,
    "integer status constants": "1+0",
    "kSuccess definitions": "0+0",
    "status functions without [[nodiscard]]": "0+0",
    "series-test statuses sharing a value": 0,
    "host/ files naming FloatingPointException": 0,
    "literal message numbers in service calls, outside optimizer/": 0,
    "IsStatement(s, 'X') calls": 0,
    "places in code holding one of these defaults": 0,
    "procedure/: cycles": 0,
    # the orchestrators split into named steps
    "BuildFitPlotData": 31,
    "EstimateAndReportLikelihood": 19,
    "ComputeResidualSeriesWith": 42,
    "WriteOutputDataSet": 42,
    "host/: cycles": 0,
    # one fit driver, one way to report, one owned fit record
    "likelihood drivers": 2,
    "copies of a fit between the optimiser and the outputs": 5,
    "copies of a GARCH fit's estimates in the kept fit": 1,
    "copies of a HETERO fit's estimates in the kept fit": 1,
    "members holding a fit's sse or error_df": 2,
    "roads opening a likelihood engine": 1,
    "literal log lines outside the catalogue": 0,
    "places that write messages outside procedure/": 0,
    "folder cycles": 0,
    "routines over 80 lines in variance/": 0,
    "routines over 80 lines in outputs/": 0,
    # a model's fit settings decoded once
    "fit-setting reads and defaults outside the decode": 0,
    # a variance process described in its own file (variance/processes/),
    # its step and the step's derivative in its .cpp
    "files branching on a variance process type outside variance/processes/": 0,
    "files naming a variance process's parameters outside variance/processes/": 0,
    # the feasible set of a process (its rows, its power term's edges), the
    # start values, bounds of the shape parameter and the grids' points are
    # the description's
    "files branching on a process's feasible set outside variance/processes/": 0,
    "start and grid files branching on a variance process": 0,
    # a new process's TYPE= keywords and its byte are its description's: the
    # grammar's alternatives and the decode's table are made from them
    "files naming a variance process's TYPE= value or flag byte outside its description": 0,
}


def parts_of(value):
    return [int(v) for v in str(value).split("+")]


if CHECK:
    ceilings = dict(CEILINGS)
    for given in CEILING_ARGS:
        name, _, value = given.rpartition("=")
        ceilings[name] = value
    found = {name: value for name, value, _ in ROWS}
    failures = []
    for name, ceiling in ceilings.items():
        if name not in found:
            failures.append(f"{name}: no such figure (the count was renamed or dropped)")
            continue
        value = found[name]
        try:
            above = any(v > c for v, c in zip(parts_of(value), parts_of(ceiling))) or \
                len(parts_of(value)) != len(parts_of(ceiling))
        except ValueError:
            failures.append(f"{name}: {value} is not a number")
            continue
        if above:
            failures.append(f"{name} is {value}, above its ceiling of {ceiling}")
    print()
    for failure in failures:
        print(f"ceiling exceeded: {failure}")
    if failures:
        sys.exit(1)
    print(f"checked {len(ceilings)} figures against their ceilings")
