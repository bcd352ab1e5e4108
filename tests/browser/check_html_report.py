#!/usr/bin/env python3
"""Loads the HTML report of a run in headless Chromium (Debian's package).

Runs nuv on a program with every graph kind (KESTREL with PLOTS=ALL and
NLAG=2, unpacked; a default panel; a MERLIN model) and checks, in the
browser: every graph renders with a non-empty drawing (each SVG and each of
its drawn marks has a positive bounding box), every table of the JSON report
is present as an HTML table, every graph cell that draws more than one kind
of mark has a legend naming each kind, the correlogram's bar column lines up
under its scale (the "0" of the heading over each row's middle bar), and the
page logs no console error. What a reader must see: the page title names
the program file, every reference line lies inside its frame, the residual
autocorrelations are scaled to themselves (lag 0's 1 cut at the frame and
marked), and the AR model's fit plot draws its prediction and its
structural mean x'b with the confidence band around x'b, the legend naming
each. One screenshot is taken and checked for non-blankness.

A second run fits a GARCH model to more rows than a scatter draws whole
(GARCH data made here with a fixed seed) and reads the drawn points of the
residual, standardized residual (the innovation over the square root of
the conditional variance) and fit plots back into data units through the
axis ticks: they must spread as the data do (quartiles, median and the
share inside the interquartile range), reach the data's extremes, and the
caption must say what was drawn.

Usage: check_html_report.py NUV [SCREENSHOT.png]
Exit 0 when every check passes, 1 otherwise; 77 (skipped) without chromium.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PROGRAM = """
proc kestrel data=d plots(unpack)=all; model y = x / nlag=2; run;
proc kestrel data=d; model y = x; run;
proc merlin data=d; model y = x(3,2) / nlag=1; run;
"""

# The rows of the GARCH run: more than the 4,000 points a scatter draws whole.
LARGE_ROWS = 5000

LARGE_PROGRAM = """
proc kestrel data=g optimizer=nlp plots(unpack only)=(residual standardresidual fitplot);
  model r = x / garch=(q=1,p=1);
  output out=res r=resid cev=h;
run;
"""

HARNESS = """<!DOCTYPE html><html><body><pre id="result">pending</pre>
<iframe id="report" src="REPORT" width="1200" height="900"></iframe>
<script>
// The numbers of a path's "M x y" moves, as [x, y] pairs.
function moves(d) {
  var out = [], re = /M(-?[0-9.]+) (-?[0-9.]+)/g, m;
  while ((m = re.exec(d)) !== null) out.push([parseFloat(m[1]), parseFloat(m[2])]);
  return out;
}
// The drawn y of each point in data units, from the first and last y tick
// label (the only right-aligned texts of a cell).
function pointValues(cell) {
  var ticks = cell.querySelectorAll('text[text-anchor="end"]'), path = cell.querySelector('path.points');
  if (ticks.length < 2 || !path) return [];
  var a = ticks[0], b = ticks[ticks.length - 1];
  var va = parseFloat(a.textContent), vb = parseFloat(b.textContent);
  var ya = parseFloat(a.getAttribute('y')), yb = parseFloat(b.getAttribute('y'));
  return moves(path.getAttribute('d')).map(function (p) {
    return va + (p[1] + 3.5 - ya) * (vb - va) / (yb - ya);
  });
}
// The [x, y] points of a path's M and L commands.
function vertices(d) {
  var out = [], re = /[ML](-?[0-9.]+) (-?[0-9.]+)/g, m;
  while ((m = re.exec(d)) !== null) out.push([parseFloat(m[1]), parseFloat(m[2])]);
  return out;
}
// The y tick labels of a cell as numbers, lowest first.
function yTicks(cell) {
  return Array.prototype.map.call(cell.querySelectorAll('g.y-ticks text'), function (t) {
    return parseFloat(t.textContent);
  });
}
// Reference lines on or outside the cell's frame, where they cannot be seen.
function hiddenReferences(cell) {
  var frame = cell.querySelector('rect.frame') || cell.querySelector('rect[stroke="#333"]'), hidden = [];
  if (!frame) return ['no frame'];
  var top = parseFloat(frame.getAttribute('y')), bottom = top + parseFloat(frame.getAttribute('height'));
  cell.querySelectorAll('line.reference').forEach(function (line) {
    var y = parseFloat(line.getAttribute('y1'));
    if (!(y > top + 0.5 && y < bottom - 0.5)) hidden.push(y + ' in frame ' + top + '..' + bottom);
  });
  return hidden;
}
// The fit plot's lines by series name, and how far the band's middle lies
// from the structural mean's line (pixels, largest over the shared x).
function fitLines(cell) {
  var lines = {}, band = cell.querySelector('path.band'), off = null;
  cell.querySelectorAll('path.line').forEach(function (p) {
    lines[p.dataset.series] = vertices(p.getAttribute('d'));
  });
  var mean = lines['Structural'] || lines['Predicted'];
  if (band && mean) {
    var at = {}, v = vertices(band.getAttribute('d')), n = v.length / 2;
    mean.forEach(function (p) { at[p[0]] = p[1]; });
    off = 0;
    for (var i = 0; i < n; ++i) {
      var x = v[i][0], middle = (v[i][1] + v[2 * n - 1 - i][1]) / 2;
      if (x in at) off = Math.max(off, Math.abs(middle - at[x]));
    }
  }
  var legends = Array.prototype.map.call(cell.querySelectorAll('g.legend-entry'), function (e) {
    return e.textContent.trim();
  });
  return {names: Object.keys(lines).sort(), bandOffset: off, legends: legends};
}
// The left edge of character `at` of a cell's text as laid out.
function characterLeft(cell, at) {
  var node = cell.firstChild, range = cell.ownerDocument.createRange();
  if (!node || at < 0 || at >= node.length) return null;
  range.setStart(node, at);
  range.setEnd(node, at + 1);
  return range.getBoundingClientRect().left;
}
document.getElementById('report').addEventListener('load', function () {
  var doc = this.contentDocument;
  var out = {graphs: 0, emptyGraphs: [], emptyMarks: [], tables: 0, legends: [], scatters: {}, correlograms: [],
             title: doc.title, hiddenReferences: [], autocorrelations: [], fits: []};
  doc.querySelectorAll('figure.graph').forEach(function (figure) {
    out.graphs++;
    var name = figure.dataset.name, svg = figure.querySelector('svg');
    var box = svg ? svg.getBBox() : {width: 0, height: 0};
    if (!(box.width > 0 && box.height > 0)) out.emptyGraphs.push(name);
    svg && svg.querySelectorAll('path.points, path.line, path.needles, path.band, g.bars').forEach(function (mark) {
      var b = mark.getBBox();
      if (!(b.width > 0 || b.height > 0)) out.emptyMarks.push(name + ':' + mark.getAttribute('class'));
    });
    svg && svg.querySelectorAll('g.cell').forEach(function (cell) {
      var kinds = {}, named = {};
      cell.querySelectorAll('path.points, path.line, path.needles, path.band, g.bars, line.reference')
          .forEach(function (mark) { kinds[mark.getAttribute('class')] = true; });
      cell.querySelectorAll('g.legend g.legend-entry').forEach(function (entry) {
        if (entry.textContent.trim() !== '') named[entry.dataset.mark] = true;
      });
      var title = cell.querySelector('text').textContent;
      out.legends.push({graph: name, cell: title, kinds: Object.keys(kinds).sort(), named: Object.keys(named).sort()});
      hiddenReferences(cell).forEach(function (h) { out.hiddenReferences.push(name + '/' + title + ': ' + h); });
      if (title === 'Residual Autocorrelations') {
        var ticks = yTicks(cell);
        out.autocorrelations.push({graph: name, highestTick: ticks[ticks.length - 1],
                                   clipped: Array.prototype.map.call(cell.querySelectorAll('g.clipped text'),
                                                                     function (t) { return t.textContent; })});
      }
      if (title === 'Fit Plot') {
        var fit = fitLines(cell);
        fit.graph = name;
        out.fits.push(fit);
      }
      if (cell.querySelector('path.points')) {
        out.scatters[name + '/' + title] = {values: pointValues(cell),
                                            caption: (figure.querySelector('figcaption') || {}).textContent || ''};
      }
    });
  });
  out.tables = doc.querySelectorAll('table.output').length;
  doc.querySelectorAll('table.output[data-name="CorrGraph"]').forEach(function (table) {
    var heads = table.querySelectorAll('thead th'), column = heads.length - 1;
    var head = heads[column], zero = head.textContent.indexOf(' 0 ') + 1;
    var rows = [];
    table.querySelectorAll('tbody tr').forEach(function (row) {
      var cell = row.children[column], middle = cell.textContent.indexOf('|', 1);
      var bar = characterLeft(cell, middle), scale = characterLeft(head, zero);
      rows.push({text: cell.textContent, offset: bar === null || scale === null ? null : bar - scale});
    });
    out.correlograms.push({heading: head.textContent, rows: rows});
  });
  document.getElementById('result').textContent = JSON.stringify(out);
});
</script></body></html>
"""

CHROMIUM_FLAGS = ["--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                  "--allow-file-access-from-files", "--no-first-run", "--disable-extensions"]


def write_data(directory):
    random.seed(5)
    e = 0.0
    with open(os.path.join(directory, "d.csv"), "w") as out:
        out.write("y,x\n")
        for t in range(150):
            e = 0.6 * e + random.gauss(0, 1)
            x = random.gauss(0, 1) + 0.02 * t
            out.write("%.12g,%.12g\n" % (1 + 2 * x + e, x))


def write_garch_data(directory, rows):
    """r = 0.05 + 0.4 x + e with a GARCH(1,1) variance (0.05, 0.1, 0.85) and
    normal shocks; the variance starts at its unconditional value 1."""
    generator = random.Random(58)
    h, e = 1.0, 0.0
    with open(os.path.join(directory, "g.csv"), "w") as out:
        out.write("t,x,r\n")
        for t in range(rows):
            h = 0.05 + 0.1 * e * e + 0.85 * h
            e = (h ** 0.5) * generator.gauss(0, 1)
            x = generator.gauss(0, 1)
            out.write("%d,%.9g,%.9g\n" % (t + 1, x, 0.05 + 0.4 * x + e))


def read_column(path, name):
    with open(path) as f:
        header = f.readline().strip().split(",")
        at = header.index(name)
        return [float(line.split(",")[at]) for line in f if line.strip()]


def quantile(ordered, p):
    """The p quantile of sorted values, linear between order statistics."""
    at = p * (len(ordered) - 1)
    low = int(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def spread_failures(label, drawn, data):
    """Why the drawn points would mislead about the data's spread, if they would."""
    if not drawn:
        return ["%s: no points drawn" % label]
    data, drawn = sorted(data), sorted(drawn)
    q = {p: quantile(data, p) for p in (0.15, 0.25, 0.35, 0.4, 0.6, 0.65, 0.75, 0.85)}
    failures = []
    if len(drawn) > 4000:
        failures.append("%s: %d points drawn, at most 4000 expected" % (label, len(drawn)))
    inside = sum(1 for v in drawn if q[0.25] <= v <= q[0.75]) / len(drawn)
    if not 0.4 <= inside <= 0.6:
        failures.append("%s: %.2f of the drawn points inside the data's interquartile range" % (label, inside))
    for p, low, high in ((0.5, 0.4, 0.6), (0.25, 0.15, 0.35), (0.75, 0.65, 0.85)):
        value = quantile(drawn, p)
        if not q[low] <= value <= q[high]:
            failures.append("%s: the drawn %g quantile %.4g is outside the data's %g-%g quantiles [%.4g, %.4g]"
                            % (label, p, value, low, high, q[low], q[high]))
    # The extremes are drawn (to the 0.1 pixel of the coordinates).
    pixel = (data[-1] - data[0]) / 300
    if abs(drawn[0] - data[0]) > pixel or abs(drawn[-1] - data[-1]) > pixel:
        failures.append("%s: drawn range [%.4g, %.4g], data range [%.4g, %.4g]"
                        % (label, drawn[0], drawn[-1], data[0], data[-1]))
    return failures


def inspect(chromium, directory, report):
    """The harness's findings on a report page, or None with the reason."""
    harness = os.path.join(directory, "harness_" + report)
    with open(harness, "w") as out:
        out.write(HARNESS.replace("REPORT", report))
    dom = subprocess.run([chromium] + CHROMIUM_FLAGS + ["--virtual-time-budget=3000", "--dump-dom",
                          "file://" + harness], capture_output=True, text=True, timeout=120)
    start = dom.stdout.find('<pre id="result">')
    result_text = dom.stdout[start + len('<pre id="result">'):dom.stdout.find("</pre>", start)]
    try:
        return json.loads(result_text.replace("&quot;", '"').replace("&amp;", "&")
                          .replace("&lt;", "<").replace("&gt;", ">")), None
    except ValueError:
        return None, "the report could not be inspected in the browser: %r" % result_text[:200]


def legend_failures(result):
    failures = []
    for cell in result["legends"]:
        if len(cell["kinds"]) > 1 and not set(cell["kinds"]) <= set(cell["named"]):
            failures.append("%s / %s draws %s but its legend names %s"
                            % (cell["graph"], cell["cell"], cell["kinds"], cell["named"]))
    return failures


def visibility_failures(result):
    """The page's title, reference lines, autocorrelation scale and the AR
    model's fit plot as a reader must see them."""
    failures = []
    if "report.nuv" not in result["title"]:
        failures.append("the page title %r does not name the program file" % result["title"])
    for hidden in result["hiddenReferences"]:
        failures.append("a reference line lies on or outside its frame: %s" % hidden)
    if not result["autocorrelations"]:
        failures.append("no autocorrelation graph in the page")
    for acf in result["autocorrelations"]:
        # The residuals of the AR(2) fit (drawn alone) are near white noise:
        # scaled to 1, the lag-0 value, they would be a few pixels high.
        if acf["graph"] == "ACFPlot" and not acf["highestTick"] < 0.5:
            failures.append("%s: the autocorrelation axis reaches %s; lag 0 squashes the others"
                            % (acf["graph"], acf["highestTick"]))
        if acf["highestTick"] < 1 and not any(text.startswith("1 ") for text in acf["clipped"]):
            failures.append("%s: lag 0 is not marked as cut at the frame (%r)" % (acf["graph"], acf["clipped"]))
    # The first model (AR errors) draws its fit plot alone, then in no panel.
    fits = [fit for fit in result["fits"] if fit["graph"] == "FitPlot"]
    if not fits:
        failures.append("no fit plot of the AR model in the page")
    for fit in fits[:1]:
        if fit["names"] != ["Predicted", "Structural"]:
            failures.append("the AR model's fit plot draws the lines %s, not the prediction and x'b" % fit["names"])
        if fit["bandOffset"] is None or fit["bandOffset"] > 0.6:
            failures.append("the confidence band's middle is %s px from the structural mean's line"
                            % fit["bandOffset"])
        for wanted in ("Structural mean x'b", "Predicted (x'b and the AR forecast of the error)",
                       "95% confidence limits of x'b"):
            if wanted not in fit["legends"]:
                failures.append("the AR model's fit plot legend %s lacks %r" % (fit["legends"], wanted))
    return failures


def run_nuv(nuv, directory, stem, program):
    """Runs the program as STEM.nuv with its HTML and JSON reports STEM.html
    and STEM.json: the JSON report and None, or None and the failure when
    nuv does not end with exit code 0 (its log is printed)."""
    with open(os.path.join(directory, stem + ".nuv"), "w") as out:
        out.write(program)
    run = subprocess.run([nuv, "--work", directory, "--html", os.path.join(directory, stem + ".html"),
                          "--json", os.path.join(directory, stem + ".json"), os.path.join(directory, stem + ".nuv")],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(run.stderr)
        return None, "nuv ended with exit code %d on %s.nuv" % (run.returncode, stem)
    with open(os.path.join(directory, stem + ".json")) as f:
        return json.load(f), None


def large_sample_failures(nuv, chromium, directory):
    """The GARCH run's residual graphs against the data they draw."""
    write_garch_data(directory, LARGE_ROWS)
    report, failure = run_nuv(nuv, directory, "large", LARGE_PROGRAM)
    if report is None:
        return [failure]
    residual = read_column(os.path.join(directory, "res.csv"), "resid")
    # A GARCH fit's standardized residual is the innovation over the square
    # root of its conditional variance h_t.
    variance = read_column(os.path.join(directory, "res.csv"), "h")
    actual = read_column(os.path.join(directory, "g.csv"), "r")
    result, problem = inspect(chromium, directory, "large.html")
    if result is None:
        return [problem]
    failures = legend_failures(result)
    wanted = {"ResidualPlot/Residuals": residual,
              "StandardResidualPlot/Standardized Residuals": [e / h ** 0.5 for e, h in zip(residual, variance)],
              "FitPlot/Fit Plot": actual}
    for key, data in wanted.items():
        scatter = result["scatters"].get(key)
        if scatter is None:
            failures.append("no scatter %s in the GARCH report" % key)
            continue
        failures += spread_failures(key, scatter["values"], data)
        if "chosen at random" not in scatter["caption"]:
            failures.append("%s: the caption does not say what was drawn: %r" % (key, scatter["caption"]))
    return failures


def png_is_blank(path):
    """A page with only one colour: every decoded scanline byte 0 or 255."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return True
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    varied = sum(1 for b in raw if b not in (0, 255))
    return varied < len(raw) // 200


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    nuv = os.path.abspath(sys.argv[1])
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium is not installed (scripts/install-deps.sh installs it); skipped")
        return 77
    failures = []
    with tempfile.TemporaryDirectory(prefix="nuv_browser_") as directory:
        write_data(directory)
        report, failure = run_nuv(nuv, directory, "report", PROGRAM)
        if report is None:
            # Without the report there is no page to look at.
            print("FAILED: " + failure)
            return 1
        objects = [o for step in report["steps"] for o in step["objects"]]
        tables = sum(1 for o in objects if o["kind"] == "table" and o.get("published", True))
        graphs = [o for o in objects if o["kind"] == "graph"]
        kinds = {o["name"] for o in graphs}
        wanted = {"ResidualPlot", "StandardResidualPlot", "FitPlot", "QQPlot", "ResidualHistogram",
                  "WhiteNoiseLogProbPlot", "ACFPlot", "PACFPlot", "IACFPlot", "DiagnosticsPanel"}
        if not wanted <= kinds:
            failures.append("graphs missing from the report: %s" % sorted(wanted - kinds))

        result, problem = inspect(chromium, directory, "report.html")
        if problem:
            failures.append(problem)
        if result is not None:
            if result["graphs"] != len(graphs):
                failures.append("%d graphs in the page, %d in the JSON report" % (result["graphs"], len(graphs)))
            if result["emptyGraphs"] or result["emptyMarks"]:
                failures.append("empty drawings: %s %s" % (result["emptyGraphs"], result["emptyMarks"][:10]))
            if result["tables"] != tables:
                failures.append("%d tables in the page, %d in the JSON report" % (result["tables"], tables))
            failures += legend_failures(result)
            failures += visibility_failures(result)
            if not result["correlograms"]:
                failures.append("no correlogram table in the page")
            for table in result["correlograms"]:
                for row in table["rows"]:
                    if row["offset"] is None or abs(row["offset"]) > 1:
                        failures.append("correlogram bars %r are %s px off the 0 of %r"
                                        % (row["text"], row["offset"], table["heading"]))

        screenshot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(directory, "page.png")
        shot = subprocess.run([chromium] + CHROMIUM_FLAGS + ["--enable-logging=stderr", "--v=0",
                               "--window-size=1200,1800", "--screenshot=" + screenshot,
                               "file://" + os.path.join(directory, "report.html")],
                              capture_output=True, text=True, timeout=120)
        console = [line for line in shot.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
        if console:
            failures.append("console messages: %s" % console[:5])
        if not os.path.exists(screenshot) or png_is_blank(screenshot):
            failures.append("the screenshot is blank or missing")
        print("graphs %d, tables %d, page %d bytes" % (len(graphs), tables,
                                                       os.path.getsize(os.path.join(directory, "report.html"))))
        failures += large_sample_failures(nuv, chromium, directory)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
