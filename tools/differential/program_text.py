"""Programs as statements and steps, and the rewrites the differential check
makes of them.

A program is read as the host reads it: statements end with ';', comments
are /* ... */ and '* ... ;' where a statement starts, quoted strings may hold
';'. A step runs from PROC to RUN;, QUIT; or the next PROC; every other
statement outside a step (OPTIONS, %LET, LIBNAME) is global.
"""
import re
from dataclasses import dataclass, field

# Statements of a step that hold for all its models wherever they stand.
STEP_LEVEL_KEYWORDS = {"BY", "CLASS", "NLOPTIONS", "LAG", "LAGSTMT", "LAGVAR", "LAGLIST"}
# A data-set option of the PROC or OUTPUT statement that names a data set the
# step writes.
WRITTEN_DATA_SET = re.compile(r"(?i)\b(out|outest)\s*=\s*([A-Za-z_][\w]*(?:\.[A-Za-z_]\w*)?)")
MAX_NAME_LENGTH = 32


@dataclass
class Statement:
    text: str  # without the closing ';'

    @property
    def keyword(self):
        words = re.match(r"\s*(?:[A-Za-z_]\w*\s*:(?!=)\s*)?(%?[A-Za-z_$]\w*\$?)", self.text)
        return words.group(1).upper() if words else ""


@dataclass
class Step:
    proc: Statement
    body: list = field(default_factory=list)  # statements between PROC and RUN
    ending: str = "run"

    @property
    def procedure(self):
        return self.proc.text.split()[1].upper()

    def proc_option(self, name):
        found = re.search(r"(?i)\b" + re.escape(name) + r"\s*=\s*([\w.$]+)", self.proc.text)
        return found.group(1) if found else None

    def text(self, proc_text=None, body=None):
        statements = [proc_text or self.proc.text] + [s.text for s in (self.body if body is None else body)]
        return "".join(s + ";\n" for s in statements) + self.ending + ";\n"

    def model_groups(self):
        """The step-level statements, then each MODEL with the statements that
        follow it (HETERO, TEST, RESTRICT, OUTPUT)."""
        step_level, groups = [], []
        for statement in self.body:
            keyword = statement.keyword
            if keyword == "MODEL":
                groups.append([statement])
            elif keyword in STEP_LEVEL_KEYWORDS or not groups:
                step_level.append(statement)
            else:
                groups[-1].append(statement)
        return step_level, groups

    def by_variables(self):
        for statement in self.body:
            if statement.keyword == "BY":
                words = statement.text.split()[1:]
                return [w for w in words if w.upper() not in ("DESCENDING", "NOTSORTED")]
        return []

    def written_data_sets(self):
        names = []
        for statement in [self.proc] + self.body:
            names += [m.group(2) for m in WRITTEN_DATA_SET.finditer(statement.text)]
        return names


def split_statements(text):
    """The statements of `text` (comments dropped), each without its ';'."""
    statements, current, i, at_start = [], [], 0, True
    while i < len(text):
        c = text[i]
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
            current.append(" ")
            continue
        if at_start and c == "*":
            end = text.find(";", i)
            i = len(text) if end < 0 else end + 1
            continue
        if c in "'\"":
            end = text.find(c, i + 1)
            end = len(text) if end < 0 else end + 1
            current.append(text[i:end])
            i = end
            at_start = False
            continue
        if c == ";":
            statements.append(Statement("".join(current).strip()))
            current, at_start = [], True
        else:
            current.append(c)
            if not c.isspace():
                at_start = False
        i += 1
    if "".join(current).strip():
        statements.append(Statement("".join(current).strip()))
    return [s for s in statements if s.text]


def read_program(text):
    """The program as a list of global Statements and Steps, in order."""
    items, step = [], None
    for statement in split_statements(text):
        keyword = statement.keyword
        if keyword == "PROC":
            step = Step(statement)
            items.append(step)
        elif keyword in ("RUN", "QUIT"):
            if step is not None:
                step.ending = keyword.lower()
            step = None
        elif step is not None:
            step.body.append(statement)
        else:
            items.append(statement)
    return items


def program_text(items):
    return "".join(item.text() if isinstance(item, Step) else item.text + ";\n" for item in items)


def renamed(name, tag):
    """`name` with `tag` added, cut to the longest name a data set may have."""
    library, _, member = name.rpartition(".")
    member = member[: MAX_NAME_LENGTH - len(tag)] + tag
    return f"{library}.{member}" if library else member


def rename_written(statement_text, tag):
    return WRITTEN_DATA_SET.sub(lambda m: f"{m.group(1)}={renamed(m.group(2), tag)}", statement_text)


def with_proc_option(proc_text, option_text):
    """The PROC statement with `option_text` added after its name."""
    words = proc_text.split(None, 2)
    return " ".join(words[:2] + [option_text] + words[2:])


def without_proc_option(proc_text, name):
    return re.sub(r"(?i)\s\b" + re.escape(name) + r"\s*=\s*[\w.$]+", "", proc_text)


def with_restrictions_repeated(body):
    """The step's statements with each model's RESTRICT statements given a
    second time after the model's other statements (so that the repeated
    equations come after all of the model's own); None when no model has
    one."""
    rewritten, pending, changed = [], [], False

    def flush():
        nonlocal changed
        rewritten.extend(Statement(s.text) for s in pending)
        changed = changed or bool(pending)
        pending.clear()

    for statement in body:
        if statement.keyword == "MODEL":
            flush()
        rewritten.append(statement)
        if statement.keyword == "RESTRICT":
            pending.append(statement)
    flush()
    return rewritten if changed else None
