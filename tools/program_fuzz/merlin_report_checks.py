"""Checks on one nuv run: how it ended, its log, listing and reports."""

import html.parser
import json
import math
import re

SANITIZER_MARKS = ["AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
                   "ThreadSanitizer", "MemorySanitizer"]
NONFINITE = re.compile(r"(?<![A-Za-z0-9_$#.])[-+]?(nan|inf|infinity)(?![A-Za-z0-9_(])", re.IGNORECASE)
VOID_TAGS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track",
             "wbr", "path", "circle", "rect", "line", "polyline", "polygon", "stop", "use", "ellipse"}


class TagBalance(html.parser.HTMLParser):
    """Counts open elements; a report is complete when every one is closed."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.problems = []

    def handle_starttag(self, tag, attrs):
        if tag not in VOID_TAGS:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if tag in VOID_TAGS:
            return
        if not self.stack or self.stack[-1] != tag:
            if len(self.problems) < 5:
                self.problems.append("</%s> closes <%s>" % (tag, self.stack[-1] if self.stack else "nothing"))
            if tag in self.stack:
                while self.stack and self.stack.pop() != tag:
                    pass
            return
        self.stack.pop()


def html_problems(text):
    problems = []
    stripped = text.strip()
    if not stripped.lower().startswith("<!doctype html"):
        problems.append("does not start with <!DOCTYPE html>")
    if not stripped.lower().endswith("</html>"):
        problems.append("does not end with </html>")
    balance = TagBalance()
    balance.feed(text)
    balance.close()
    problems += balance.problems
    if balance.stack:
        problems.append("unclosed: " + " ".join(balance.stack[-5:]))
    return problems


def _reject_constant(name):
    raise ValueError("JSON holds " + name)


def json_problems(text):
    try:
        document = json.loads(text, parse_constant=_reject_constant)
    except ValueError as error:
        return ["JSON does not parse: %s" % error]
    problems = []

    def walk(node, path):
        if isinstance(node, float) and not math.isfinite(node):
            problems.append("non-finite number at " + path)
        elif isinstance(node, dict) and "nonfinite" in node:
            problems.append("non-finite number %s at %s" % (node["nonfinite"], path))
        elif isinstance(node, dict):
            for key, value in node.items():
                walk(value, path + "/" + str(key))
        elif isinstance(node, list):
            for i, value in enumerate(node):
                walk(value, path + "/" + str(i))

    walk(document, "")
    return problems[:5]


def listing_nonfinite(text, allowed_words=()):
    """Lines of the listing where nan or inf stands in place of a number."""
    found = []
    for line in text.splitlines():
        for match in NONFINITE.finditer(line):
            if match.group(0).lower() in allowed_words:
                continue
            found.append(line.strip()[:200])
            break
    return found[:5]


def run_findings(result, expect_error):
    """Hard findings (crash, sanitizer, hang, ...) and soft ones to review."""
    hard, soft = [], []
    log = result["stderr"]
    error_lines = [l for l in log.splitlines() if l.startswith("ERROR")]
    if result["timeout"]:
        hard.append("hang: over %d s" % result["timeout"])
    elif result["rc"] < 0:
        hard.append("signal %d" % -result["rc"])
    if any(mark in log for mark in SANITIZER_MARKS):
        first = next(l for l in log.splitlines() if any(m in l for m in SANITIZER_MARKS))
        hard.append("sanitizer: " + first[:300])
    # Completion code 9999: an internal check failed or a fault (such as a
    # floating-point overflow) escaped the computation.
    for line in error_lines:
        if "completion code 9999" in line or "Internal error" in line or "was stopped by" in line:
            hard.append("internal fault: " + line[:300])
            break
    if result["rc"] is not None and result["rc"] > 2 and not error_lines:
        hard.append("exit %d without an ERROR line" % result["rc"])
    if expect_error and not error_lines and not result["timeout"]:
        soft.append("invalid program ran without an ERROR")
    for line in listing_nonfinite(result["stdout"]):
        hard.append("nan/inf in the listing: " + line)
    for name, text in result.get("outputs", {}).items():
        for line in listing_nonfinite(text):
            hard.append("nan/inf in data set %s: %s" % (name, line))
    if "json" in result:
        hard += ["report: " + p for p in json_problems(result["json"])] if result["json"] is not None else []
    if "html" in result:
        hard += ["report: " + p for p in html_problems(result["html"])] if result["html"] is not None else []
    return hard, soft, error_lines
