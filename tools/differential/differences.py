"""Comparisons of two runs' output objects and data sets that say exactly
where they differ: the object (its kind and output path), the row and the
column, and both values."""
import math
import re


class Tolerance:
    """Exact equality unless a relative tolerance is stated for an object
    name (`per_object`, e.g. {"ParameterEstimates": 1e-12}) or for all of
    them (`default`)."""

    def __init__(self, default=0.0, per_object=None):
        self.default = default
        self.per_object = per_object or {}

    def for_object(self, name):
        return self.per_object.get(name, self.default)


EXACT = Tolerance()


def numbers_agree(a, b, relative):
    if a == b:
        return True
    if isinstance(a, bool) or isinstance(b, bool):
        return False
    if not (isinstance(a, (int, float)) and isinstance(b, (int, float))) or relative == 0:
        return False
    if math.isnan(a) or math.isnan(b):
        return False
    return abs(a - b) <= relative * max(abs(a), abs(b))


def describe(obj):
    path = "/".join(obj.get("path") or []) or "(step level)"
    by = obj.get("by") or {}
    by_text = " by " + ", ".join(f"{k}={v}" for k, v in by.items()) if by else ""
    return f"{obj.get('kind')} {obj.get('name') or obj.get('text') or ''} at {path}{by_text}"


def _values(a, b, where, relative, out):
    """Deep comparison of two JSON values; appends one line per difference."""
    if isinstance(a, dict) and isinstance(b, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                out.append(f"{where}: field {key!r} only in the {'first' if key in a else 'second'} run")
            else:
                _values(a[key], b[key], f"{where}.{key}", relative, out)
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            out.append(f"{where}: {len(a)} entries vs {len(b)}")
        for i, (x, y) in enumerate(zip(a, b)):
            _values(x, y, f"{where}[{i}]", relative, out)
    elif not numbers_agree(a, b, relative):
        out.append(f"{where}: {a!r} vs {b!r}")


# Cells that measure the run rather than the data: (object name, the row's
# first cell). The optimisation engine's elapsed time differs from run to run.
MEASURED_CELLS = {("IterStop", "Seconds")}


def _row_label(row):
    return repr(row[0]) if isinstance(row, list) and row else ""


def compare_object(a, b, tolerance, out):
    """Compares two output objects; the rows of tables and factoids are named
    by their first cell, the cells of tables by their column."""
    where = describe(a)
    relative = tolerance.for_object(a.get("name"))
    rest_a = {k: v for k, v in a.items() if k != "rows"}
    rest_b = {k: v for k, v in b.items() if k != "rows"}
    _values(rest_a, rest_b, where, 0.0, out)
    rows_a, rows_b = a.get("rows") or [], b.get("rows") or []
    if len(rows_a) != len(rows_b):
        out.append(f"{where}: {len(rows_a)} rows vs {len(rows_b)}")
    columns = [c.get("name") for c in a.get("columns") or []]
    for i, (row_a, row_b) in enumerate(zip(rows_a, rows_b)):
        if a.get("kind") == "factoid":
            _values(row_a, row_b, f"{where} row {i + 1} ({row_a[1] if len(row_a) > 1 else ''})", relative, out)
            continue
        if isinstance(row_a, list) and row_a and (a.get("name"), row_a[0]) in MEASURED_CELLS:
            continue
        if not (isinstance(row_a, list) and isinstance(row_b, list)) or len(row_a) != len(row_b):
            _values(row_a, row_b, f"{where} row {i + 1}", relative, out)
            continue
        for j, (x, y) in enumerate(zip(row_a, row_b)):
            column = columns[j] if j < len(columns) else f"#{j + 1}"
            _values(x, y, f"{where} row {i + 1} {_row_label(row_a)} column {column}", relative, out)


def compare_object_lists(first, second, tolerance, out, first_name="first", second_name="second"):
    """Pairs the objects in order and compares each pair."""
    if len(first) != len(second):
        out.append(f"{len(first)} objects in the {first_name} run vs {len(second)} in the {second_name}")
    for a, b in zip(first, second):
        if (a.get("kind"), a.get("name"), a.get("path")) != (b.get("kind"), b.get("name"), b.get("path")):
            out.append(f"object order differs: {describe(a)} vs {describe(b)}")
            return
        compare_object(a, b, tolerance, out)


# OUTEST columns that a step writes for every model once one of its models
# has them, each row with its own model's value (the log-likelihood of a
# least-squares fit is defined, and shown, when a likelihood model of the
# same step brings the column).
VALUED_UNION_COLUMNS = {"_liklhd_"}


HETERO_COLUMN = re.compile(r"(?i)^_HET_(\d+)$")


def union_column_names(header_union, header_own):
    """The union's name of each of a model's own OUTEST columns. The HETERO
    columns are numbered from 0 (_HET_0 = sigma), but from 1 in a step where
    a model has a GARCH part and so no _HET_0 column."""
    union = {h.lower() for h in header_union}
    shift = "_het_0" in {h.lower() for h in header_own} and "_het_0" not in union
    names = {}
    for h in header_own:
        hetero = HETERO_COLUMN.match(h)
        names[h.lower()] = f"_het_{int(hetero.group(1)) + 1}" if hetero and shift else h.lower()
    return names


def absent_level_rows(header_union, rows_union, header_own):
    """A step's OUTEST holds the union of the CLASS levels over its BY groups:
    a group that lacks a level has a COV row for it with every parameter
    value missing. The positions of those rows, to be left out when the
    step's rows are compared with the group run alone, which never saw the
    level."""
    own = {h.lower() for h in header_own}
    columns = {h.lower(): i for i, h in enumerate(header_union)}
    if "_type_" not in columns or "_name_" not in columns:
        return set()
    # The parameter columns: those the covariance rows name.
    parameters = {row[columns["_name_"]].lower() for row in rows_union if row[columns["_type_"]] == "COV"}
    numeric = [i for h, i in columns.items() if h in parameters or h == "_stderr_"]
    absent = set()
    for r, row in enumerate(rows_union):
        name = row[columns["_name_"]].lower()
        if (row[columns["_type_"]] == "COV" and name not in own and name in columns
                and all(row[i] in (".", "") for i in numeric if i < len(row))):
            absent.add(r)
    return absent


def compare_rows(name, header_a, rows_a, header_b, rows_b, out, relative=0.0):
    """Data-set rows: the second run's columns must hold the same values; a
    column only the first run has must be missing (a union of columns over
    models or groups) unless it is one of VALUED_UNION_COLUMNS, or a CLASS
    level the second run lacks, which a PARM row shows as 0."""
    union_names = union_column_names(header_a, header_b)
    index_b = {union_names[h.lower()]: i for i, h in enumerate(header_b)}
    type_column = next((i for i, h in enumerate(header_a) if h.lower() == "_type_"), None)
    if len(rows_a) != len(rows_b):
        out.append(f"data set {name}: {len(rows_a)} rows vs {len(rows_b)}")
    missing_columns = [h for h in header_b if union_names[h.lower()] not in {x.lower() for x in header_a}]
    if missing_columns:
        out.append(f"data set {name}: columns {missing_columns} only in the second run")
    for r, (row_a, row_b) in enumerate(zip(rows_a, rows_b)):
        for c, column in enumerate(header_a):
            value_a = row_a[c] if c < len(row_a) else ""
            j = index_b.get(column.lower())
            if j is None:
                absent_level = (value_a == "0" and type_column is not None and row_a[type_column] == "PARM"
                                and not column.startswith("_"))
                if value_a not in (".", "") and column.lower() not in VALUED_UNION_COLUMNS and not absent_level:
                    out.append(f"data set {name} row {r + 1} column {column}: {value_a!r} where the "
                               "second run has no such column")
                continue
            value_b = row_b[j] if j < len(row_b) else ""
            if value_a != value_b and not _text_numbers_agree(value_a, value_b, relative):
                out.append(f"data set {name} row {r + 1} column {column}: {value_a!r} vs {value_b!r}")


def _text_numbers_agree(a, b, relative):
    try:
        return numbers_agree(float(a), float(b), relative)
    except ValueError:
        return False
