#!/usr/bin/env python3
"""Tests of the differential check's own parts: reading programs into steps,
the rewrites, and the messages that name a difference."""
import os
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools",
                                "differential"))
from checks import (by_groups, compare_concatenation, in_group_order, model_key,  # noqa: E402
                    without_repeated_restriction_rows)
from nuv_run import run_program  # noqa: E402
from differences import EXACT, Tolerance, compare_object, compare_rows  # noqa: E402
from program_text import (Step, program_text, read_program, rename_written, renamed,  # noqa: E402
                          split_statements, with_proc_option, with_restrictions_repeated,
                          without_proc_option)

PROGRAM = """/* a comment; with a semicolon */
options validvarname=v7;
proc kestrel data=d outest=est;
   by g;
   * a comment statement;
   model y = x1 / nlag=1;
   test x1 = 0;
   output out=pred p=p;
   class c;
   lab: model z = 'a;b' x2;
   restrict x2 = 1;
run;
proc merlin data=d; model z = x(4,2);
"""


class ProgramTextTest(unittest.TestCase):
    def test_statements_skip_comments_and_keep_quoted_semicolons(self):
        texts = [s.text for s in split_statements(PROGRAM)]
        self.assertEqual(texts[0], "options validvarname=v7")
        self.assertIn("lab: model z = 'a;b' x2", texts)
        self.assertNotIn("* a comment statement", " ".join(texts))

    def test_steps_and_globals(self):
        items = read_program(PROGRAM)
        self.assertEqual([type(i).__name__ for i in items], ["Statement", "Step", "Step"])
        self.assertEqual(items[1].procedure, "KESTREL")
        self.assertEqual(items[1].by_variables(), ["g"])
        self.assertEqual(items[2].body[0].text, "model z = x(4,2)")

    def test_model_groups_keep_step_level_statements_apart(self):
        step = read_program(PROGRAM)[1]
        step_level, groups = step.model_groups()
        self.assertEqual([s.keyword for s in step_level], ["BY", "CLASS"])
        self.assertEqual([[s.keyword for s in g] for g in groups],
                         [["MODEL", "TEST", "OUTPUT"], ["MODEL", "RESTRICT"]])
        self.assertEqual(model_key(groups[0], 1), "Model1")
        self.assertEqual(model_key(groups[1], 2), "lab")

    def test_written_data_sets_are_renamed_within_the_name_limit(self):
        step = read_program(PROGRAM)[1]
        self.assertEqual(step.written_data_sets(), ["est", "pred"])
        self.assertEqual(rename_written("output out=pred p=p", "_m2"), "output out=pred_m2 p=p")
        self.assertEqual(len(renamed("a" * 32, "_g10")), 32)
        self.assertEqual(renamed("work.est", "_g1"), "work.est_g1")

    def test_proc_options_added_and_removed(self):
        self.assertEqual(with_proc_option("proc kestrel data=d", "inmemcut$=1"), "proc kestrel inmemcut$=1 data=d")
        self.assertEqual(without_proc_option("proc kestrel data=d optimizer=nlp", "optimizer"),
                         "proc kestrel data=d")

    def test_program_text_reads_back_the_same(self):
        items = read_program(PROGRAM)
        again = read_program(program_text(items))
        self.assertEqual(program_text(again), program_text(items))


class DifferencesTest(unittest.TestCase):
    TABLE = {"kind": "table", "name": "ParameterEstimates", "path": ["OLSEst", "ParameterEstimates"], "by": {},
             "columns": [{"name": "Variable"}, {"name": "Estimate"}], "rows": [["Intercept", 1.0], ["x1", 2.0]]}

    def test_a_differing_cell_is_named_by_table_row_and_column(self):
        other = dict(self.TABLE, rows=[["Intercept", 1.0], ["x1", 2.5]])
        out = []
        compare_object(self.TABLE, other, EXACT, out)
        self.assertEqual(out, ["table ParameterEstimates at OLSEst/ParameterEstimates row 2 'x1' column "
                               "Estimate: 2.0 vs 2.5"])

    def test_a_stated_tolerance_holds_for_its_table_only(self):
        other = dict(self.TABLE, rows=[["Intercept", 1.0], ["x1", 2.0 * (1 + 1e-9)]])
        out = []
        compare_object(self.TABLE, other, Tolerance(per_object={"ParameterEstimates": 1e-8}), out)
        self.assertEqual(out, [])
        compare_object(self.TABLE, other, Tolerance(per_object={"FitSummary": 1e-8}), out)
        self.assertEqual(len(out), 1)

    def test_a_union_column_must_be_missing_where_the_model_has_none(self):
        out = []
        compare_rows("est", ["_TYPE_", "x1", "_A_1", "_LIKLHD_"], [["PARM", "2", ".", "-3.5"]],
                     ["_TYPE_", "x1"], [["PARM", "2"]], out)
        self.assertEqual(out, [])
        compare_rows("est", ["_TYPE_", "x1", "_A_1"], [["PARM", "2", "0.4"]], ["_TYPE_", "x1"], [["PARM", "2"]],
                     out)
        self.assertEqual(out, ["data set est row 1 column _A_1: '0.4' where the second run has no such column"])

    def test_hetero_columns_numbered_from_one_beside_a_garch_model(self):
        out = []
        compare_rows("est", ["_TYPE_", "_HET_1", "_HET_2"], [["PARM", "0.9", "0.1"]],
                     ["_TYPE_", "_HET_0", "_HET_1"], [["PARM", "0.9", "0.1"]], out)
        self.assertEqual(out, [])

    def test_rows_of_a_level_the_group_lacks_are_left_out(self):
        header = ["_TYPE_", "_NAME_", "_STDERR_", "c_a", "c_b", "x1"]
        step_rows = [["PARM", "", ".", "1", "0", "2"], ["COV", "c_a", "0.1", "0.01", ".", "0"],
                     ["COV", "c_b", ".", ".", ".", "."], ["COV", "x1", "0.2", "0", ".", "0.04"]]
        own_header = ["_TYPE_", "_NAME_", "_STDERR_", "c_a", "x1"]
        own_rows = [["PARM", "", ".", "1", "2"], ["COV", "c_a", "0.1", "0.01", "0"], ["COV", "x1", "0.2", "0", "0.04"]]
        out = []
        compare_concatenation("est", (header, step_rows), [("group 2 alone", own_header, own_rows)], out)
        self.assertEqual(out, [])
        step_rows[2][5] = "0.5"  # a value in the level's row: a difference
        compare_concatenation("est", (header, step_rows), [("group 2 alone", own_header, own_rows)], out)
        self.assertTrue(out)

    def test_groups_and_their_order_in_a_step(self):
        groups = by_groups(["g", "y"], [["1", "a"], ["1", "b"], ["2", "c"]], ["G"])
        self.assertEqual([(key, len(rows)) for key, rows in groups], [(("1",), 2), (("2",), 1)])
        parts = [("model 1", ["g", "y"], [["1", "a"], ["2", "b"]]), ("model 2", ["g", "z"], [["1", "c"], ["2", "d"]])]
        ordered = in_group_order(parts, ["g"])
        self.assertEqual([rows for _, _, rows in ordered], [[["1", "a"]], [["1", "c"]], [["2", "b"]], [["2", "d"]]])



class RepeatedRestrictTest(unittest.TestCase):
    def test_each_models_restrictions_are_repeated_after_its_statements(self):
        step = read_program(PROGRAM)[1]
        texts = [s.text for s in with_restrictions_repeated(step.body)]
        self.assertEqual(texts[-2:], ["restrict x2 = 1", "restrict x2 = 1"])
        self.assertEqual(texts[:-1], [s.text for s in step.body])
        self.assertIsNone(with_restrictions_repeated(read_program("proc kestrel; model y = x; run;")[0].body))

    def test_rows_of_the_repeated_equations_are_left_out_when_df_is_0(self):
        columns = [{"name": "Variable"}, {"name": "DF"}, {"name": "Estimate"}]
        base = {"columns": columns, "rows": [["x", 1, 0.5], ["Restrict1", -1, 2.0]]}
        repeated = {"columns": columns, "rows": [["x", 1, 0.5], ["Restrict1", -1, 2.0], ["Restrict2", 0, None]]}
        out = []
        self.assertEqual(without_repeated_restriction_rows(base, repeated, out)["rows"], base["rows"])
        self.assertEqual(out, [])
        repeated["rows"][2][1] = 1
        without_repeated_restriction_rows(base, repeated, out)
        self.assertTrue(out and "DF 1" in out[0])


# A stand-in for nuv: it replaces WORK.EST with the bytes it already has (as a
# run whose OUTEST equals an earlier run's does) and writes an empty report.
FAKE_NUV = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, sys
    args = sys.argv[1:]
    work = args[args.index("--work") + 1]
    report = args[args.index("--json") + 1]
    path = os.path.join(work, "est.csv")
    with open(path, "rb") as f:
        content = f.read()
    with open(path + ".new", "wb") as f:
        f.write(content)
    os.replace(path + ".new", path)
    with open(report, "w") as f:
        json.dump({"steps": []}, f)
    """)


class RunProgramTest(unittest.TestCase):
    def test_a_data_set_rewritten_with_the_same_bytes_counts_as_written(self):
        with tempfile.TemporaryDirectory() as folder:
            nuv = os.path.join(folder, "nuv")
            with open(nuv, "w") as f:
                f.write(FAKE_NUV)
            os.chmod(nuv, os.stat(nuv).st_mode | stat.S_IXUSR)
            data = os.path.join(folder, "data")
            os.mkdir(data)
            with open(os.path.join(data, "est.csv"), "w") as f:
                f.write("_TYPE_,x\nPARM,1\n")
            with open(os.path.join(data, "d.csv"), "w") as f:
                f.write("x\n1\n")
            result = run_program(nuv, "proc kestrel data=d outest=est; model x = ; run;", data)
            self.assertIn("est", result.data_sets)
            self.assertNotIn("d", result.data_sets)


if __name__ == "__main__":
    unittest.main()
