"""Map nuv's --json output to the reference quantity names (tools/reference_cases/README.md names the prefixes).

Output shape (as produced): steps[].objects[] with kind factoid|table|title, name, path
(["Model1", "OLSEst", "FitSummary"]), by {var: value}, factoid rows [id, label, value],
table columns [{name, label}] and rows (lists, null = missing).
Checked against real output: least-squares, AR-step, MERLIN, DW, Godfrey, MiscStat, OUTEST, ARCHTest,
ChowTest, ResetTest, the stationarity tables (ADF, PhilPerron, KPSS, ERS, NgPerron, EngleGranger,
PhilOul), the independence tables, the SCBP tables, Restrict/FTest/TestResults (default engine) and the
Restrict/WaldTest tables (OPTIMIZER=NLP).
GARCH-family, HETERO and OUTPUT rules, checked against real output on both optimiser paths:
- GARCH-family fits: path [ModelK, FinalModel, Results, FitSummary | ParameterEstimates] (a
  ConvergenceStatus table sits in [ModelK, FinalModel]); fit-summary labels "SSE", "Observations", "MSE",
  "Uncond Var", "Log Likelihood", "Total R-Square", "SBC", "AIC", "AICC", "HQC", "MAE", "MAPE",
  "Normality Test", "Pr > ChiSq"; parameter rows named as the references name them (ARCH0, ARCH1, GARCH1,
  TDFI, EARCH0, EARCH1, EGARCH1, THETA, TARCHA0/TARCHA1/TARCHB1/TGARCH1, QARCHA0/QARCHA1/QARCHB1/QGARCH1,
  PARCHA0/PARCHA1/PARCHB1/PGARCH1/LAMBDA, DELTA, AR1).
- HETERO models without GARCH part: path [ModelK, Hetero, FitSummary | ParameterEstimates] (rows HET0,
  HET1, ...); the fit summary holds "Normality Test", "Pr > ChiSq", "Heteroscedasticity Test", "Pr > ChiSq"
  in that order, so each p-value is the "Pr > ChiSq" that follows its statistic.
- OUTPUT data sets: WORK member named by OUT= (out_<p>.csv, cev_<p>.csv), one observation per input row
  (also rows with a missing response), variables named as on the OUTPUT statement (cev=h -> h)."""
import re

STAT_LABELS = {  # fit-summary entries: match the label text
    "SSE": r"^sse$", "DFE": r"^dfe$", "MSE": r"^mse$", "RootMSE": r"^root\s*mse$",
    "AIC": r"^aic$", "AICC": r"^aicc$", "SBC": r"^sbc$", "HQC": r"^hqc$", "MAE": r"^mae$", "MAPE": r"^mape$",
    "TotalRSquare": r"^total\s*r", "RegRSquare": r"^regress\s*r", "DW": r"^durbin-watson$|^dw$",
    "LogLikelihood": r"^log\s*l", "UncondVar": r"uncond", "PreMSE": r"preliminary\s*mse",
    "Normality": r"^normality\s*test$|^normality$",  # NormalityProb: the "Pr > ChiSq" after it (_factoid)
    "HeteroTest": r"^heteroscedasticity\s*test$",  # HETERO TEST=LM entry (0/204); its p-value is the "Pr > ChiSq" after it
}
FINAL = {"YW", "ITYW", "ML", "ULS"}
GARCHY = {"GARCH", "EGARCH", "TGARCH", "reg", "rn", "rt", "rtg",
          "qf", "pf", "QGARCH", "PGARCH", "msq", "mlog", "integ", "GM", "g"}
HETEROY = {"HETERO", "HSQ"}  # HETERO models without GARCH part: output group Hetero
MODEL_OF = {  # prefix -> model number where a case has several MODEL statements
    "ar2_ml_lakehuron": {"ML": 1, "ULS": 2},
    "covest_hc_hac": {"HC0": 1, "HC1": 2, "HC2": 3, "HC3": 4, "HC4": 5, "HAC_BARTLETT_BW4": 6},
    "garch_loglik_fixed": {"rn": 1, "rt": 2, "rtg": 3, "reg": 4},  # the prefixes are the dependents, in MODEL order
    "hetero_exp": {"HETERO": 1, "HSQ": 2},
    "garch_qgarch_pgarch": {"qf": 1, "pf": 2, "QGARCH": 3, "PGARCH": 4},
    "garch_m_igarch": {"msq": 1, "mlog": 2, "integ": 3, "GM": 4},
    "output_garch_cev": {"g": 1},
}
CASE_NAMES = {"zero_mean": "zeromean", "single_mean": "singlemean", "trend": "trend"}


def _objects(out):
    for s in out.get("steps", []):
        for o in s.get("objects", []):
            yield o


def _num(v):
    if isinstance(v, (int, float)) or v is None:
        return v
    if isinstance(v, dict) and "missing" in v:
        return None
    try:
        return float(v)
    except Exception:
        return v


def _path(o):
    return [str(x).lower() for x in o.get("path", [])]


def _find(out, name, groups=None, model=None):
    """Objects named `name`, inside one of `groups` (any when None), of MODEL `model` (any when None)."""
    for o in _objects(out):
        if str(o.get("name", "")).lower() != name.lower():
            continue
        p = _path(o)
        if groups and not any(g.lower() in p for g in groups):
            continue
        if model is not None and f"model{model}" not in p:
            continue
        yield o


def _cols(o):
    return [str(c["name"] if isinstance(c, dict) else c).lower() for c in o.get("columns", [])]


def _table_cell(o, rowkey, col, keycol=None):
    lc = _cols(o)
    if col.lower() not in lc:
        return KeyError
    ci = lc.index(col.lower())
    ki = lc.index(keycol.lower()) if keycol and keycol.lower() in lc else None
    for r in o.get("rows", []):
        keys = [r[ki]] if ki is not None else r[:3]
        for x in keys:
            if isinstance(x, str) and x.strip().lower() == str(rowkey).lower():
                return _num(r[ci])
            if isinstance(x, (int, float)) and not isinstance(rowkey, str) and x == rowkey:
                return _num(r[ci])
    return KeyError


def _norm(x):
    return re.sub(r"[^a-z0-9]", "", str(x).lower())


def _norm_cell(o, rowkey, col, keycol, prefix=False):
    """Cell of the row whose `keycol` text equals `rowkey` ignoring case and punctuation (or starts with it)."""
    lc = _cols(o)
    if col.lower() not in lc or keycol.lower() not in lc:
        return KeyError
    ci, ki = lc.index(col.lower()), lc.index(keycol.lower())
    for r in o.get("rows", []):
        k = _norm(r[ki])
        if k == _norm(rowkey) or (prefix and k.startswith(_norm(rowkey))):
            return _num(r[ci])
    return KeyError


def _factoid(o, stat):
    # A p-value entry is the "Pr > ChiSq" right after its statistic: the GARCH and HETERO fit summaries
    # print "Normality Test", "Pr > ChiSq" and (HETERO TEST=) "Heteroscedasticity Test", "Pr > ChiSq".
    after = {"HeteroTestProb": "HeteroTest", "NormalityProb": "Normality"}.get(stat)
    if after:
        seen = False
        for r in o.get("rows", []):
            lab = r[1].strip() if len(r) >= 2 and isinstance(r[1], str) else ""
            if re.search(STAT_LABELS[after], lab, re.I):
                seen = True
            elif seen and re.search(r"^pr\s*>\s*chisq$", lab, re.I):
                return _num(r[-1])
        return KeyError
    pat = STAT_LABELS.get(stat)
    if not pat:
        return KeyError
    for r in o.get("rows", []):
        if len(r) >= 2 and isinstance(r[1], str) and re.search(pat, r[1].strip(), re.I):
            return _num(r[-1])
    return KeyError


def _first(it, f):
    for o in it:
        v = f(o)
        if v is not KeyError:
            return v
    return KeyError


def _groups(pre):
    if pre == "OLS" or pre.startswith("HC") or pre.startswith("HAC"):
        return ["OLSEst", "Estimate"]  # KESTREL's least-squares group; MERLIN calls it Estimate
    if pre in FINAL or pre in GARCHY:
        # GARCH-family fits are written in FinalModel too: [ModelK, FinalModel, Results, FitSummary |
        # ParameterEstimates] (checked on both optimiser paths); the OLS fit before them is in OLSEst and
        # must not be read for them.
        return ["FinalModel"]
    if pre in HETEROY:
        return ["Hetero"]  # [ModelK, Hetero, FitSummary | ParameterEstimates] (checked)
    if pre.startswith("PDL"):
        return ["Estimate", "FinalModel"]
    return None


def _by_quantity(out, q):
    """BY{g}.M{m}.<param>.<col> or BY{g}.M{m}.<stat>: the g-th BY group's OLS output of MODEL m."""
    m = re.match(r"BY(\d+)\.M(\d+)\.(.*)$", q)
    g, model, rest = int(m.group(1)), int(m.group(2)), m.group(3).split(".")
    name = "ParameterEstimates" if len(rest) == 2 else "FitSummary"
    objs = list(_find(out, name, ["OLSEst", "Estimate"], model))
    if len(objs) < g:
        return KeyError
    o = objs[g - 1]
    return _table_cell(o, rest[0], rest[1], "Variable") if len(rest) == 2 else _factoid(o, rest[0])


def _lagnum(s):
    m = re.match(r"(?i)(lag|ar)(\d+)$", s)
    return int(m.group(2)) if m else None


def one(case, out, q):
    if re.match(r"BY\d+\.M\d+\.", q):
        return _by_quantity(out, q)
    m = re.match(r"(PDL)(\d+)\.(.*)$", q)
    if m:
        pre, model, rest = "PDL", int(m.group(2)), m.group(3)
    else:
        pre, _, rest = q.partition(".")
        model = MODEL_OF.get(case, {}).get(pre)
    parts = rest.split(".") if not re.search(r"\(.*\)", rest) else re.findall(r"[^.()]+(?:\([^)]*\))?", rest)
    groups = _groups(pre)

    # AR-step tables (ARResults group)
    if parts[0] == "Prelim" and len(parts) == 3:
        return _first(_find(out, "ARParameterEstimates", None, model), lambda o: _table_cell(o, _lagnum(parts[1]), parts[2], "Lag"))
    if parts[0] == "CorrGraph" and len(parts) == 3:
        return _first(_find(out, "CorrGraph", None, model), lambda o: _table_cell(o, _lagnum(parts[1]), parts[2], "Lag"))
    if parts[0] == "ExpAutocorr" and len(parts) == 2:
        return _first(_find(out, "ExpAutocorr", None, model), lambda o: _table_cell(o, _lagnum(parts[1]), "Autocorr", "Lag"))
    if parts == ["PreMSE"]:
        return _first(_find(out, "PreMSE", None, model), lambda o: _factoid(o, "PreMSE"))
    if pre == "BackStep":
        return _first(_find(out, "BackStep", None, model), lambda o: _table_cell(o, _lagnum(parts[0]), parts[1], "Lag"))
    # MERLIN lag distribution and end restrictions
    if pre == "PDL" and parts[0] == "Lag":
        return _first(_find(out, "LagDist", None, model), lambda o: _table_cell(o, parts[1], parts[2], "Variable"))
    if pre == "PDL" and parts[0] == "Restrict":
        return _first(_find(out, "Restrict", None, model), lambda o: _table_cell(o, parts[1], parts[2]))
    # diagnostic tables of the least-squares fit (no prefix) or of the fit that the prefix names
    if pre == "DW" or (len(parts) >= 2 and parts[0] == "DW"):
        rest_ = parts if pre == "DW" else parts[1:]
        k = int(re.sub(r"\D", "", rest_[0]))
        col = {"pvalue_exact": "ProbDW", "pvalue_neg": "ProbDWNeg"}.get(rest_[1] if len(rest_) > 1 else "", "DW")
        return _first(_find(out, "DWTest", groups or ["OLSEst", "Estimate"], model), lambda o: _table_cell(o, k, col, "Order"))
    if pre == "Godfrey" or (len(parts) == 3 and parts[0] == "Godfrey"):
        rest_ = parts if pre == "Godfrey" else parts[1:]
        return _first(_find(out, "Godfrey", groups or ["OLSEst", "Estimate"], model), lambda o: _norm_cell(o, rest_[0], rest_[1], "Alt"))
    if pre in ("Normality", "Durbin"):
        col = {"h": "StatVal", "StatVal": "StatVal", "Pval": "Pval"}.get(parts[0], parts[0])
        # The normality row's Name is a host catalogue text (message 328/323); the program
        # prints "Normal Test". It is the only MiscStat row besides Durbin's, so its stem identifies it.
        key = "Normal" if pre == "Normality" else pre
        return _first(_find(out, "MiscStat", None, model), lambda o: _norm_cell(o, key, col, "Name", prefix=True))
    v = _test_tables(case, out, pre, parts, q)
    if v is not NotImplemented:
        return v
    # fit summary and estimates
    if len(parts) == 1:
        return _first(_find(out, "FitSummary", groups, model), lambda o: _factoid(o, parts[0]))
    if len(parts) == 2:
        row = parts[0]
        return _first(_find(out, "ParameterEstimates", groups, model), lambda o: _table_cell(o, row, parts[1], "Variable"))
    if len(parts) == 3 and parts[0] == "GivenAR":
        return _first(_find(out, "ParameterEstimatesGivenAR", groups, model), lambda o: _table_cell(o, parts[1], parts[2], "Variable"))
    return KeyError


def _outest_rows(work, member="est"):
    """The OUTEST data set as dict rows, grouped by model: a PARM row starts a model."""
    import csv, os
    p = os.path.join(work or "", member + ".csv")
    if not work or not os.path.exists(p):
        return None
    models = []
    with open(p, newline="") as f:
        for row in csv.DictReader(f):
            if row.get("_TYPE_", "").strip().upper() == "PARM" or not models:
                models.append([])
            models[-1].append(row)
    return models


def _cell(text):
    t = (text or "").strip()
    if t in ("", ".") or (len(t) == 2 and t[0] == "." and (t[1].isalpha() or t[1] == "_")):
        return None
    try:
        return float(t)
    except ValueError:
        return t


def _outest(work, q):
    """OUTEST.M<k>.PARM.<col> | OUTEST.M<k>.COV.<name>.<col> | OUTEST.M<k>.<_STAT_>."""
    models = _outest_rows(work)
    m = re.match(r"OUTEST\.M(\d+)\.(.*)$", q)
    if models is None or not m or int(m.group(1)) > len(models):
        return KeyError
    rows, rest = models[int(m.group(1)) - 1], m.group(2).split(".")
    def col(row, c):
        for k in row:
            if k.strip().lower() == c.lower():
                return _cell(row[k])
        return KeyError
    if rest[0] == "PARM" and len(rest) == 2:
        return col(rows[0], rest[1])
    if rest[0] == "COV" and len(rest) == 3:
        for row in rows:
            if row.get("_TYPE_", "").strip().upper() == "COV" and row.get("_NAME_", "").strip().lower() == rest[1].lower():
                return col(row, rest[2])
        return KeyError
    if len(rest) == 1:
        return col(rows[0], rest[0])
    return KeyError


def _models_of_dependent(out, dep):
    """Model numbers (in order) whose Dependent factoid names `dep`."""
    found = []
    for o in _objects(out):
        if o.get("name") == "Dependent":
            for r in o.get("rows", []):
                if len(r) >= 3 and str(r[2]).lower() == dep.lower():
                    p = _path(o)
                    m = re.match(r"model(\d+)", p[0]) if p else None
                    if m and int(m.group(1)) not in found:
                        found.append(int(m.group(1)))
    return found


def _rows_where(o, conds):
    """Rows of table o whose columns match conds {col: value} (text compared without case/punctuation).
    A blank text cell stands for the value of the row above: the stationarity tables blank the Type cell
    on every row after the first of a case (ADF, PHILLIPS, NP)."""
    lc = _cols(o)
    out = []
    last = {}
    for r in o.get("rows", []):
        r = list(r)
        for i, x in enumerate(r):
            if isinstance(x, str):
                if x.strip() == "" and i in last:
                    r[i] = last[i]
                else:
                    last[i] = x
        ok = True
        for c, want in conds.items():
            if c.lower() not in lc:
                ok = False; break
            got = r[lc.index(c.lower())]
            if isinstance(want, str):
                ok = _norm(got).startswith(_norm(want))
            else:
                ok = isinstance(got, (int, float)) and got == want
            if not ok:
                break
        if ok:
            out.append(r)
    return out


def _pick(out, name, conds, col, model=None, nth=0):
    objs = list(_find(out, name, None, model))
    for o in objs:
        rows = _rows_where(o, conds)
        if len(rows) > nth:
            lc = _cols(o)
            if col.lower() in lc:
                return _num(rows[nth][lc.index(col.lower())])
    return KeyError


def _cell_where(o, conds, col, nth=0):
    rows = _rows_where(o, conds)
    lc = _cols(o)
    if len(rows) > nth and col.lower() in lc:
        return _num(rows[nth][lc.index(col.lower())])
    return KeyError


def _test_tables(case, out, pre, parts, q):
    """Diagnostic and test tables; NotImplemented when q is not one of theirs."""
    col_map = {"rho": "Rho", "rho_pvalue": "ProbRho", "tau": "Tau", "tau_pvalue": "ProbTau", "F": "Fstat", "F_pvalue": "ProbF"}
    if pre == "ARCH":
        k = int(re.sub(r"\D", "", parts[0]))
        return _pick(out, "ARCHTest", {"Order": k}, parts[1])
    if pre in ("Chow", "PChow"):
        return _pick(out, "ChowTest", {"Test": "Predictive" if pre == "PChow" else "Chow", "BreakPoint": int(parts[0])}, parts[1])
    if pre == "RESET":
        return _pick(out, "ResetTest", {"Power": int(re.sub(r"\D", "", parts[0]))}, parts[1])
    if pre in ("ADF", "PP", "KPSS") and len(parts) >= 3:
        ser = parts[0]
        models = _models_of_dependent(out, ser)
        if not models:
            return KeyError
        if pre == "KPSS":
            lab, cs, what = parts[1], parts[2], parts[3]
            col = {"eta": "Eta", "lags": "Lags", "pvalue": "Prob"}[what]
            # The KPSS table's title names the kernel and the lag form with the option's value: "KERNEL=NW, SCHW=12", "KERNEL=NW, LAGS=5", "KERNEL=QS, AUTO". The quantity's label says the
            # same as NW_SCHW12, NW_LAG5, QS_AUTO; the table of that series whose title matches is the one.
            m = re.match(r"(?i)(NW|QS)_(SCHW|LAGS?|AUTO)(\d*)$", lab)
            if not m:
                return KeyError
            form = "LAGS" if m.group(2).upper().startswith("LAG") else m.group(2).upper()
            want = _norm("KERNEL=%s, %s%s" % (m.group(1), form, m.group(3)))
            for mod in models:
                for o in _find(out, "KPSS", None, mod):
                    if _norm(o.get("title") or "") == want:
                        v = _cell_where(o, {"Type": CASE_NAMES[cs]}, col)
                        if v is not KeyError:
                            return v
            return KeyError
        cs, lag, what = parts[1], int(parts[2].replace("lag", "")), parts[3]
        name = "ADF" if pre == "ADF" else "PhilPerron"
        return _pick(out, name, {"Type": CASE_NAMES[cs], "Lags": lag}, col_map[what], models[0])
    if pre == "EG":
        cs, lag, what = parts[0], int(parts[1].replace("lag", "")), parts[2]
        return _pick(out, "EngleGranger", {"Type": CASE_NAMES[cs], "Lags": lag}, col_map.get(what, what))
    if pre == "PO":
        lag, what = int(parts[0].replace("lag", "")), parts[1]
        return _pick(out, "PhilOul", {"Lags": lag}, col_map[what])
    if pre == "ERS":
        cs, what = parts[0], parts[1]
        return _pick(out, "ERS", {"Type": CASE_NAMES[cs]}, what)
    if pre == "NP":
        cs, what = parts[0], parts[1]
        if what in ("Lags", "Var"):
            return _pick(out, "NgPerron", {"Type": CASE_NAMES[cs]}, what)
        return _pick(out, "NgPerron", {"Type": CASE_NAMES[cs], "Method": what}, "Stat")
    if pre == "BDS":
        return _pick(out, "BDSTest", {"M": int(parts[0][1:])}, parts[1])
    if pre in ("Runs", "TP", "VNRRank"):
        name = {"Runs": "RunsTest", "TP": "TurningPointTest", "VNRRank": "VNRRankTest"}[pre]
        return _pick(out, name, {}, parts[0])
    if pre == "BP":
        if parts[0] == "SupF":
            return _pick(out, "SupFSCBP", {"M": int(parts[1][1:])}, parts[2])
        m = int(parts[0][1:])
        if parts[1] == "SSR":
            return _pick(out, "FitSummarySCBP", {"M": m}, "SSR")
        if parts[1].startswith("Break"):
            return _pick(out, "BreakDatesSCBP", {"M": m, "I": int(parts[1][5:])}, parts[2])
        if parts[1].startswith("Regime"):
            return _pick(out, "ParameterEstimatesSCBP", {"M": m, "Regime": int(parts[1][6:]), "Variable": parts[2]}, parts[3])
        return KeyError
    if re.match(r"Restrict\d+$", pre):
        # Default engine: the row "Restrict<k>" of ParameterEstimates (its Estimate is the LValue).
        v = _pick(out, "ParameterEstimates", {"Variable": pre}, "Estimate" if parts[0] == "LValue" else parts[0])
        if v is KeyError:
            # OPTIMIZER=NLP: the Restrict table, one row per RESTRICT item in statement order; an unlabelled
            # item's row is called "RESTRICT", so take the k-th row.
            k = int(pre[len("Restrict"):])
            for o in _find(out, "Restrict"):
                lc, rows = _cols(o), o.get("rows", [])
                if parts[0].lower() in lc and len(rows) >= k:
                    return _num(rows[k - 1][lc.index(parts[0].lower())])
        return v
    if re.match(r"Test\d+$", pre):
        what = parts[0]
        if what in ("NumDF", "DenDF", "NumMS", "DenMS"):
            src = "Numerator" if what.startswith("Num") else "Denominator"
            return _pick(out, "FTest", {"Source": src, "Test": pre}, what[3:] if what.endswith("MS") else "DF")
        if what in ("FValue", "ProbF"):
            return _pick(out, "FTest", {"Source": "Numerator", "Test": pre}, what)
        if what in ("WaldStat", "DF", "Prob"):
            v = _pick(out, "WaldTest", {"Test": pre}, what)
            if v is KeyError:
                # Default engine: the Wald row of the TestResults table; that table has no DF column.
                v = _pick(out, "TestResults", {"Test": pre, "Type": "Wald"}, {"WaldStat": "Statistic", "Prob": "ProbChiSq"}.get(what, what))
            return v
        return KeyError
    return NotImplemented


def _output_var(work, q):
    """<pre>.CEV.row<k>: variable h, k-th observation (1-based) of the OUTPUT data set cev_<pre> (the programs
    say OUTPUT OUT=cev_<pre> CEV=h; WORK holds it as cev_<pre>.csv, like OUTEST=; checked against real output)."""
    import csv, os
    m = re.match(r"([^.]+)\.CEV\.row(\d+)$", q)
    if not work or not m or not os.path.isdir(work):
        return KeyError
    want = ("cev_%s.csv" % m.group(1)).lower()
    names = [f for f in os.listdir(work) if f.lower() == want]
    if not names:
        return KeyError
    with open(os.path.join(work, names[0]), newline="") as f:
        rows = list(csv.DictReader(f))
    k = int(m.group(2))
    if k > len(rows):
        return KeyError
    for c in rows[k - 1]:
        if c.strip().lower() == "h":
            return _cell(rows[k - 1][c])
    return KeyError


def _output_data_set(work, q):
    """<prefix>.OUT.<variable>.row<k>: variable <variable> (any case) of the k-th observation (1-based) of the
    OUTPUT data set out_<prefix> in WORK (written as out_<prefix>.csv, like OUTEST= and cev_<prefix>; one
    observation per input row, gap rows included). Checked against real output."""
    import csv, os
    m = re.match(r"([^.]+)\.OUT\.([^.]+)\.row(\d+)$", q)
    if not work or not m:
        return KeyError
    want = ("out_%s.csv" % m.group(1)).lower()
    names = [f for f in os.listdir(work) if f.lower() == want]
    if not names:
        return KeyError
    with open(os.path.join(work, names[0]), newline="") as f:
        rows = list(csv.DictReader(f))
    k = int(m.group(3))
    if k > len(rows):
        return KeyError
    for c in rows[k - 1]:
        if c is not None and c.strip().lower() == m.group(2).lower():
            return _cell(rows[k - 1][c])
    return KeyError


def quantities(case, out, wanted, work=None):
    got = {}
    for q in wanted:
        if q.startswith("OUTEST."):
            v = _outest(work, q)
        elif re.match(r"[^.]+\.OUT\.[^.]+\.row\d+$", q):
            v = _output_data_set(work, q)
        elif re.match(r"[^.]+\.CEV\.row\d+$", q):
            v = _output_var(work, q)
        else:
            v = one(case, out, q)
        if v is not KeyError:
            got[q] = v
    return got
