"""The rewrites of a program that must not change an answer, each compared
with the program as written (the baseline run):

  models     each MODEL statement of a step run alone in a step of its own
  by_groups  each BY group run alone (a data set holding only its rows)
  one_core   one thread: the process on one core and the host's CPUCOUNT=1
  threaded_levels  the CLASS levels found by worker threads (steps with CLASS)
  inmemcut   INMEMCUT$=1 on every PROC KESTREL: rows read again from the data
             set instead of held in memory
  optimizer  OPTIMIZER=NLP and the default engine on every GARCH/HETERO
             step: the same log-likelihood within 1e-6 relative
  repeated_restrict  every RESTRICT statement given twice: a repeated
             equation restricts nothing more, so every model object is the
             same within 1e-7 relative (an engine handed a row twice does
             not take the same steps to the same maximum), but for the
             repeated equations' own rows, which must show DF 0

Every object other than step-level ones (title, the step's own notes) and
every row of the data sets the step writes must be the same in the rewritten
run: bit for bit (the JSON numbers and the CSV text) unless a tolerance is
stated below for that object.
"""
import re

from differences import Tolerance, absent_level_rows, compare_object_lists, compare_rows
from nuv_run import read_csv, run_program
from program_text import (Step, program_text, rename_written, renamed, with_proc_option,
                          with_restrictions_repeated, without_proc_option)

# The log-likelihood of a fit summary: the catalogue id of its label.
LOG_LIKELIHOOD_ID = "0/226"
OPTIMIZER_RELATIVE_TOLERANCE = 1e-6
# Iteration counts, timings and the engine's own tables differ between two
# optimisers by nature; the comparison of the two engines reads only log L.


class Check:
    def __init__(self, case, name, detail=""):
        self.case, self.name, self.detail = case, name, detail
        self.differences, self.skipped = [], None

    @property
    def title(self):
        return f"{self.case.name} {self.name}{' ' + self.detail if self.detail else ''}"


def steps_of(items):
    return [(i, item) for i, item in enumerate(items) if isinstance(item, Step)]


def model_key(group, position):
    """The first element of the output path of the `position`-th model (from
    1): the MODEL statement's label, else Model<position>."""
    label = re.match(r"\s*([A-Za-z_]\w*)\s*:(?!=)", group[0].text)
    return label.group(1) if label else f"Model{position}"


def model_objects(step_report, key):
    return [o for o in step_report["objects"] if (o.get("path") or [None])[0] == key]


def strip_model(objects):
    """Objects with the model's own name taken off their paths, so that a
    model's tables compare whatever its position in the step."""
    return [dict(o, path=o["path"][1:]) for o in objects]


def compare_concatenation(name, baseline, parts, out):
    """`baseline` (header, rows) must be the rows of `parts` [(label, header,
    rows)] one after the other (less the rows of CLASS levels a part lacks,
    see absent_level_rows)."""
    header, rows = baseline
    start = 0
    for label, part_header, part_rows in parts:
        absent = absent_level_rows(header, rows, part_header)
        taken = []
        while start < len(rows) and len(taken) < len(part_rows):
            if start not in absent:
                taken.append(rows[start])
            start += 1
        # The rows of levels the part lacks that close its block.
        while start in absent:
            start += 1
        compare_rows(f"{name} ({label})", header, taken, part_header, part_rows, out)
    if start != len(rows):
        out.append(f"data set {name}: {len(rows) - start} rows after those of the separate runs")


def in_group_order(parts, by_variables):
    """The rows of each model's own OUTEST in the order the step writes them:
    per BY group, the models in order."""
    if not by_variables:
        return parts
    chunks = []  # (group position, model position, label, header, rows)
    for k, (label, header, rows) in enumerate(parts):
        groups = by_groups(header, rows, by_variables) or [((), rows)]
        for g, (key, group_rows) in enumerate(groups):
            chunks.append((g, k, f"{label}, BY {', '.join(key)}", header, group_rows))
    return [chunk[2:] for chunk in sorted(chunks, key=lambda chunk: chunk[:2])]


def written_later(items, position):
    names = set()
    for _, step in steps_of(items[position + 1:]):
        names |= {n.lower() for n in step.written_data_sets()}
    return names


def member(name):
    return name.rpartition(".")[2].lower()


def check_models(case, nuv, items, baseline):
    """A step's models each run alone."""
    checks = []
    for report_index, (position, step) in enumerate(steps_of(items)):
        step_level, groups = step.model_groups()
        if len(groups) < 2:
            continue
        check = Check(case, "models", f"step {report_index + 1} ({len(groups)} MODEL statements)")
        checks.append(check)
        alone = []
        for k, group in enumerate(groups, 1):
            tag = f"_m{k}"
            body = step_level + [type(s)(rename_written(s.text, tag)) for s in group]
            alone.append(Step(type(step.proc)(rename_written(step.proc.text, tag)), body, step.ending))
        try:
            run = run_program(nuv, program_text(items[:position] + alone), case.data_dir)
        except RuntimeError as error:
            check.differences.append(str(error))
            continue
        out = check.differences
        base_step = baseline.steps[report_index]
        for k, group in enumerate(groups, 1):
            alone_step = run.steps[report_index + k - 1]
            mine = strip_model(model_objects(base_step, model_key(group, k)))
            own = strip_model(model_objects(alone_step, model_key(group, 1)))
            lines = []
            compare_object_lists(mine, own, case.tolerance("models"), lines, "step's", "alone")
            out += [f"model {k} ({group[0].text.strip()[:60]}): {line}" for line in lines]
        overwritten = written_later(items, position)
        outest = step.proc_option("outest")
        if outest and member(outest) not in overwritten and member(outest) in baseline.data_sets:
            parts = []
            for k in range(1, len(groups) + 1):
                data = run.data_sets.get(member(renamed(outest, f"_m{k}")))
                if data is not None:
                    parts.append((f"model {k} alone", data.header, data.rows))
            base = baseline.data_sets[member(outest)]
            compare_concatenation(outest, (base.header, base.rows),
                                  in_group_order(parts, step.by_variables()), out)
        for k, group in enumerate(groups, 1):
            for statement in group[1:]:
                if statement.keyword != "OUTPUT":
                    continue
                for name in Step(statement).written_data_sets():
                    if member(name) in overwritten or member(name) not in baseline.data_sets:
                        continue
                    base = baseline.data_sets[member(name)]
                    data = run.data_sets.get(member(renamed(name, f"_m{k}")))
                    if data is None:
                        out.append(f"model {k} alone wrote no data set {name}")
                        continue
                    compare_rows(f"{name} (model {k})", base.header, base.rows, data.header, data.rows, out)
    return checks


def by_groups(header, rows, by_variables):
    """The rows of each BY group (consecutive rows with the same BY values)."""
    columns = {h.lower(): i for i, h in enumerate(header)}
    indices = [columns.get(v.lower()) for v in by_variables]
    if None in indices:
        return None
    groups = []
    for row in rows:
        key = tuple(row[i] if i < len(row) else "" for i in indices)
        if not groups or groups[-1][0] != key:
            groups.append((key, []))
        groups[-1][1].append(row)
    return groups


def check_by_groups(case, nuv, items, baseline):
    """Each BY group run alone."""
    checks = []
    for report_index, (position, step) in enumerate(steps_of(items)):
        by_variables = step.by_variables()
        if not by_variables:
            continue
        check = Check(case, "by_groups", f"step {report_index + 1} (BY {' '.join(by_variables)})")
        checks.append(check)
        data_name = step.proc_option("data")
        library = data_name.rpartition(".")[0].lower() if data_name else None
        source = case.data_file(member(data_name)) if library in ("", "work") else None
        if source is None:
            check.skipped = "its DATA= data set is not among the case's input data"
            continue
        header, rows = read_csv(source)
        groups = by_groups(header, rows, by_variables)
        if groups is None or len(groups) < 2:
            check.skipped = "fewer than two BY groups in its data set"
            continue
        base_step = baseline.steps[report_index]
        shown_groups = {repr(o["by"]) for o in base_step["objects"] if o.get("by")}
        if base_step["completion"] >= 1000 and len(shown_groups) < len(groups):
            # An error that ends the step stops its walk over the groups:
            # the groups after it are never reached, though alone they run.
            check.skipped = (f"the step ended (completion {base_step['completion']}) before its last BY group")
            continue
        alone, extra = [], {}
        for k, (_, group_rows) in enumerate(groups, 1):
            group_data = renamed(member(data_name), f"_g{k}")
            extra[group_data] = (header, group_rows)
            proc = re.sub(r"(?i)\bdata\s*=\s*[\w.]+", f"data={group_data}", step.proc.text)
            proc = rename_written(proc, f"_g{k}")
            body = [type(s)(rename_written(s.text, f"_g{k}")) for s in step.body]
            alone.append(Step(type(step.proc)(proc), body, step.ending))
        try:
            run = run_program(nuv, program_text(items[:position] + alone), case.data_dir, extra_data=extra)
        except RuntimeError as error:
            check.differences.append(str(error))
            continue
        out = check.differences
        base_objects = [o for o in baseline.steps[report_index]["objects"] if o.get("by")]
        for k in range(1, len(groups) + 1):
            own = [o for o in run.steps[report_index + k - 1]["objects"] if o.get("by")]
            if not own:
                if base_objects:
                    out.append(f"group {k} alone shows no object of its group; the step shows "
                               f"{len(base_objects)} of its groups")
                continue
            mine = [o for o in base_objects if o["by"] == own[0]["by"]]
            lines = []
            compare_object_lists(mine, own, case.tolerance("by_groups"), lines, "step's", "alone")
            out += [f"group {k} ({own[0]['by']}): {line}" for line in lines]
        overwritten = written_later(items, position)
        for name in step.written_data_sets():
            if member(name) in overwritten or member(name) not in baseline.data_sets:
                continue
            parts = []
            for k in range(1, len(groups) + 1):
                data = run.data_sets.get(member(renamed(name, f"_g{k}")))
                if data is not None:
                    parts.append((f"group {k} alone", data.header, data.rows))
            base = baseline.data_sets[member(name)]
            compare_concatenation(name, (base.header, base.rows), parts, out)
    return checks


def compare_whole_runs(check, baseline, run, tolerance):
    out = check.differences
    if len(baseline.steps) != len(run.steps):
        out.append(f"{len(baseline.steps)} steps vs {len(run.steps)}")
    for s, (a, b) in enumerate(zip(baseline.steps, run.steps), 1):
        if a["completion"] != b["completion"]:
            out.append(f"step {s}: completion code {a['completion']} vs {b['completion']}")
        lines = []
        compare_object_lists(a["objects"], b["objects"], tolerance, lines, "baseline", "rewritten")
        out += [f"step {s}: {line}" for line in lines]
    for name in sorted(set(baseline.data_sets) | set(run.data_sets)):
        a, b = baseline.data_sets.get(name), run.data_sets.get(name)
        if a is None or b is None:
            out.append(f"data set {name} written by one run only")
        elif a.raw != b.raw:
            compare_rows(name, a.header, a.rows, b.header, b.rows, out)
            if a.header != b.header:
                out.append(f"data set {name}: header {a.header} vs {b.header}")


def check_one_core(case, nuv, items, baseline):
    check = Check(case, "one_core", "(one core, CPUCOUNT=1)")
    try:
        run = run_program(nuv, case.program, case.data_dir, host_options=["CPUCOUNT=1"], one_core=True)
        compare_whole_runs(check, baseline, run, case.tolerance("one_core"))
    except RuntimeError as error:
        check.differences.append(str(error))
    return [check]


# The CLASS levels found by worker threads: the session switch asks for the
# threaded pass, THREADS and CPUCOUNT give it 2 x 4 workers.
THREADED_LEVELS_PROLOGUE = "options threads=1 cpucount=4;\n%let _testthread=1;\n"


def check_threaded_levels(case, nuv, items, baseline):
    if not any(isinstance(item, Step) and any(s.keyword == "CLASS" for s in item.body) for item in items):
        return []
    check = Check(case, "threaded_levels", "(CLASS levels found by 8 worker threads)")
    try:
        run = run_program(nuv, THREADED_LEVELS_PROLOGUE + case.program, case.data_dir)
        compare_whole_runs(check, baseline, run, case.tolerance("threaded_levels"))
    except RuntimeError as error:
        check.differences.append(str(error))
    return [check]


def check_inmemcut(case, nuv, items, baseline):
    rewritten, changed = [], False
    for item in items:
        if isinstance(item, Step) and item.procedure == "KESTREL" and not item.proc_option("inmemcut$"):
            item = Step(type(item.proc)(with_proc_option(item.proc.text, "inmemcut$=1")), item.body, item.ending)
            changed = True
        rewritten.append(item)
    if not changed:
        return []
    check = Check(case, "inmemcut", "(INMEMCUT$=1)")
    try:
        run = run_program(nuv, program_text(rewritten), case.data_dir)
        compare_whole_runs(check, baseline, run, case.tolerance("inmemcut"))
    except RuntimeError as error:
        check.differences.append(str(error))
    return [check]


def is_likelihood_step(step):
    return step.procedure == "KESTREL" and any(
        s.keyword == "HETERO" or (s.keyword == "MODEL" and re.search(r"(?i)\bgarch\s*=", s.text))
        for s in step.body)


def log_likelihoods(run):
    found = {}
    for s, step in enumerate(run.steps, 1):
        for o in step["objects"]:
            if o.get("kind") != "factoid":
                continue
            for row in o.get("rows") or []:
                if row and row[0] == LOG_LIKELIHOOD_ID:
                    found[(s, "/".join(o["path"]), repr(o.get("by")))] = row[2]
    # A model printed with NOPRINT shows its log-likelihood in OUTEST only.
    for name, data in run.data_sets.items():
        columns = {h.lower(): i for i, h in enumerate(data.header)}
        if "_liklhd_" not in columns or "_type_" not in columns:
            continue
        for r, row in enumerate(data.rows, 1):
            if row[columns["_type_"]] == "PARM":
                try:
                    found[("OUTEST", f"data set {name} row {r}", "{}")] = float(row[columns["_liklhd_"]])
                except ValueError:
                    found[("OUTEST", f"data set {name} row {r}", "{}")] = row[columns["_liklhd_"]]
    return found


def check_optimizer(case, nuv, items, baseline):
    rewritten, changed = [], False
    for item in items:
        if isinstance(item, Step) and is_likelihood_step(item):
            optimizer = (item.proc_option("optimizer") or "").upper()
            proc = (without_proc_option(item.proc.text, "optimizer") if optimizer == "NLP"
                    else with_proc_option(without_proc_option(item.proc.text, "optimizer"), "optimizer=nlp"))
            item = Step(type(item.proc)(proc), item.body, item.ending)
            changed = True
        rewritten.append(item)
    if not changed:
        return []
    check = Check(case, "optimizer", "(OPTIMIZER=NLP against the default engine, log L)")
    try:
        run = run_program(nuv, program_text(rewritten), case.data_dir)
    except RuntimeError as error:
        check.differences.append(str(error))
        return [check]
    mine, other = log_likelihoods(baseline), log_likelihoods(run)
    for key in sorted(set(mine) | set(other), key=str):
        step, path, by = key
        where = f"step {step} {path}{' by ' + by if by != '{}' else ''}"
        if key not in mine or key not in other:
            check.differences.append(f"{where}: log L shown by one engine only")
            continue
        a, b = mine[key], other[key]
        if not (isinstance(a, (int, float)) and isinstance(b, (int, float))) or abs(a - b) > \
                OPTIMIZER_RELATIVE_TOLERANCE * max(abs(a), abs(b)):
            check.differences.append(f"{where}: log L {a!r} as written vs {b!r} on the other engine")
    if not mine:
        check.differences.append("no log-likelihood shown")
    return [check]


REPEATED_RESTRICT_TOLERANCE = Tolerance(default=1e-7)
RESTRICTION_ROW = re.compile(r"(?i)^restrict\d*$")


def without_repeated_restriction_rows(baseline_object, repeated_object, out):
    """The object of the run with every RESTRICT statement twice, less the
    rows of the repeated equations: the rows named as restrictions beyond
    as many as the baseline's object has. Each of those must show DF 0."""
    rows = repeated_object.get("rows") or []
    columns = [c.get("name") for c in repeated_object.get("columns") or []]
    if not rows or "DF" not in columns:
        return repeated_object

    def named(row):
        return isinstance(row, list) and row and isinstance(row[0], str) and RESTRICTION_ROW.match(row[0])

    allowed = sum(1 for row in baseline_object.get("rows") or [] if named(row))
    df = columns.index("DF")
    kept, seen = [], 0
    for row in rows:
        if named(row):
            seen += 1
            if seen > allowed:
                if row[df] != 0:
                    out.append(f"{'/'.join(repeated_object.get('path') or [])}: the repeated equation's row "
                               f"{row[0]} shows DF {row[df]!r}, not 0")
                continue
        kept.append(row)
    return dict(repeated_object, rows=kept)


def check_repeated_restrict(case, nuv, items, baseline):
    rewritten, positions = [], []
    for item in items:
        if isinstance(item, Step):
            body = with_restrictions_repeated(item.body)
            if body is not None:
                positions.append(len([i for i in rewritten if isinstance(i, Step)]))
                item = Step(item.proc, body, item.ending)
        rewritten.append(item)
    if not positions:
        return []
    check = Check(case, "repeated_restrict", "(every RESTRICT statement twice)")
    try:
        run = run_program(nuv, program_text(rewritten), case.data_dir)
    except RuntimeError as error:
        check.differences.append(str(error))
        return [check]
    for step in positions:
        mine = [o for o in baseline.steps[step]["objects"] if o.get("path")]
        other = [o for o in run.steps[step]["objects"] if o.get("path")]
        pairs = len(mine) == len(other)
        other = [without_repeated_restriction_rows(a, b, check.differences) if pairs else b
                 for a, b in zip(mine, other)] + other[len(mine):]
        lines = []
        compare_object_lists(mine, other, REPEATED_RESTRICT_TOLERANCE, lines, "program's", "repeated")
        check.differences += [f"step {step + 1}: {line}" for line in lines]
    return [check]


ALL_CHECKS = {
    "models": check_models,
    "by_groups": check_by_groups,
    "one_core": check_one_core,
    "threaded_levels": check_threaded_levels,
    "inmemcut": check_inmemcut,
    "optimizer": check_optimizer,
    "repeated_restrict": check_repeated_restrict,
}
