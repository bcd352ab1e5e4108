#!/usr/bin/env python3
"""Loads the HTML report of a run in headless Chromium (Debian's package).

Runs nuv on a program with every graph kind (KESTREL with PLOTS=ALL and
NLAG=2, unpacked; a default panel; a MERLIN model) and checks, in the
browser: every graph renders with a non-empty drawing (each SVG and each of
its drawn marks has a positive bounding box), every table of the JSON report
is present as an HTML table, and the page logs no console error. One
screenshot is taken and checked for non-blankness.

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

HARNESS = """<!DOCTYPE html><html><body><pre id="result">pending</pre>
<iframe id="report" src="report.html" width="1200" height="900"></iframe>
<script>
document.getElementById('report').addEventListener('load', function () {
  var doc = this.contentDocument, out = {graphs: 0, emptyGraphs: [], emptyMarks: [], tables: 0};
  doc.querySelectorAll('figure.graph').forEach(function (figure) {
    out.graphs++;
    var svg = figure.querySelector('svg');
    var box = svg ? svg.getBBox() : {width: 0, height: 0};
    if (!(box.width > 0 && box.height > 0)) out.emptyGraphs.push(figure.dataset.name);
    svg && svg.querySelectorAll('path.points, path.line, path.needles, path.band, g.bars').forEach(function (mark) {
      var b = mark.getBBox();
      if (!(b.width > 0 || b.height > 0)) out.emptyMarks.push(figure.dataset.name + ':' + mark.getAttribute('class'));
    });
  });
  out.tables = doc.querySelectorAll('table.output').length;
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
        with open(os.path.join(directory, "p.nuv"), "w") as out:
            out.write(PROGRAM)
        run = subprocess.run([nuv, "--work", directory, "--html", os.path.join(directory, "report.html"),
                              "--json", os.path.join(directory, "report.json"), os.path.join(directory, "p.nuv")],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stderr)
            failures.append("nuv ended with exit code %d" % run.returncode)
        with open(os.path.join(directory, "report.json")) as f:
            report = json.load(f)
        objects = [o for step in report["steps"] for o in step["objects"]]
        tables = sum(1 for o in objects if o["kind"] == "table" and o.get("published", True))
        graphs = [o for o in objects if o["kind"] == "graph"]
        kinds = {o["name"] for o in graphs}
        wanted = {"ResidualPlot", "StandardResidualPlot", "FitPlot", "QQPlot", "ResidualHistogram",
                  "WhiteNoiseLogProbPlot", "ACFPlot", "PACFPlot", "IACFPlot", "DiagnosticsPanel"}
        if not wanted <= kinds:
            failures.append("graphs missing from the report: %s" % sorted(wanted - kinds))

        with open(os.path.join(directory, "harness.html"), "w") as out:
            out.write(HARNESS)
        dom = subprocess.run([chromium] + CHROMIUM_FLAGS + ["--virtual-time-budget=3000", "--dump-dom",
                              "file://" + os.path.join(directory, "harness.html")],
                             capture_output=True, text=True, timeout=120)
        start = dom.stdout.find('<pre id="result">')
        result_text = dom.stdout[start + len('<pre id="result">'):dom.stdout.find("</pre>", start)]
        try:
            result = json.loads(result_text.replace("&quot;", '"'))
        except ValueError:
            result = None
            failures.append("the report could not be inspected in the browser: %r" % result_text[:200])
        if result is not None:
            if result["graphs"] != len(graphs):
                failures.append("%d graphs in the page, %d in the JSON report" % (result["graphs"], len(graphs)))
            if result["emptyGraphs"] or result["emptyMarks"]:
                failures.append("empty drawings: %s %s" % (result["emptyGraphs"], result["emptyMarks"][:10]))
            if result["tables"] != tables:
                failures.append("%d tables in the page, %d in the JSON report" % (result["tables"], tables))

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
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
