/*
 * Turns a clash between a RESTRICT equation and the parameter bounds or the model's own rows into
 * one issued message. NameRestrictionClashes installs two callbacks in the estimation request: the
 * first reports the clash and sets the shared `explained` flag, the second reads that flag and
 * drops the start-infeasible finding. The drop therefore needs the clash callback to have run
 * before the preparation findings arrive. The small helpers build each part of the message as a
 * string from the coefficients, bounds and parameter names.
 */
#include "procedure/garch_fit/restriction_clash_message.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// A number as %g writes it.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// c'x written out: "ARCH1 + GARCH1", "2*ARCH0 - 0.5*GARCH1".
std::string Combination(std::span<const double> c, const ClashParameterNames& names) {
  std::string text;
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (c[j] == 0.0) continue;
    const double size = std::fabs(c[j]);
    // The first written term carries a bare minus and later ones a spaced sign, so coefficients 0,
    // -1, 0.5 on A, B, C give "-B + 0.5*C".
    if (text.empty()) {
      if (c[j] < 0) text += "-";
    } else {
      text += c[j] < 0 ? " - " : " + ";
    }
    if (size != 1.0) text += Number(size) + "*";
    text += names.Of(static_cast<int>(j));
  }
  return text;
}

// The finite bounds of the parameters in c: "ARCH1 >= 0, GARCH1 >= 0".
std::string Bounds(std::span<const double> c, std::span<const double> lower, std::span<const double> upper,
                   const ClashParameterNames& names) {
  std::string text;
  const auto add = [&](std::size_t j, const char* relation, double bound) {
    // The largest double is the optimiser's mark for no bound.
    if (!(std::fabs(bound) < std::numeric_limits<double>::max())) return;
    if (!text.empty()) text += ", ";
    text += names.Of(static_cast<int>(j)) + relation + Number(bound);
  };
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (c[j] == 0.0) continue;
    // A position past the end of a bounds span counts as unbounded: the infinity put in its place
    // is dropped by `add`.
    const double low = j < lower.size() ? lower[j] : -HUGE_VAL;
    const double high = j < upper.size() ? upper[j] : HUGE_VAL;
    if (low == high) {
      add(j, " = ", low);
      continue;
    }
    add(j, " >= ", low);
    add(j, " <= ", high);
  }
  return text.empty() ? std::string("none") : text;
}

// Where the bounds keep a combination: "at or above 0", "between 0 and 1".
std::string Range(double least, double most) {
  if (std::isfinite(least) && std::isfinite(most)) return "between " + Number(least) + " and " + Number(most);
  return std::isfinite(least) ? "at or above " + Number(least) : "at or below " + Number(most);
}

// The model's row as its users write it: an at-least row of negative
// coefficients alone reads as an at-most row.
std::string ModelRow(const variance::RestrictionBoundClash& clash, const ClashParameterNames& names) {
  if (clash.equality) return Combination(clash.combination, names) + " = " + Number(clash.value);
  // Coefficients -1, -1 with value -1 stay `negative`, so both sides change sign and the row reads
  // "A + B <= 1" instead of "-A - B >= -1".
  bool negative = true;
  for (const double v : clash.combination) negative = negative && v <= 0.0;
  if (!negative) return Combination(clash.combination, names) + " >= " + Number(clash.value);
  std::vector<double> flipped(clash.combination.begin(), clash.combination.end());
  for (double& v : flipped) v = v == 0.0 ? 0.0 : -v;
  return Combination(flipped, names) + " <= " + Number(-clash.value);
}

// The result only points into `text`, so the string must outlive the message call; callers keep
// theirs in named locals.
MessageText Text(const std::string& text) { return MessageText{static_cast<int>(text.size()), text.c_str()}; }

}  // namespace

std::string ClashParameterNames::Of(int position) const {
  // With `drop_intercept` set the first entry of `names` is passed over, so position 0 reads
  // names[1]. A position past the end gives "?" rather than a read out of range.
  const std::size_t at = (drop_intercept && !names.empty() ? 1 : 0) + sizes::Index(position);
  return at < names.size() ? names[at] : std::string("?");
}

void ReportRestrictionClash(const KestrelHypotheses& hypotheses, const variance::RestrictionBoundClash& clash,
                            const ClashParameterNames& names) {
  // `relation` counts from zero and is held below restrict_count before it indexes restrict_items.
  // The message counts from one, so relation 2 is reported as 3.
  if (!clash.Found() || hypotheses.set == nullptr || clash.relation >= hypotheses.set->restrict_count) return;
  const int line = hypotheses.set->restrict_items[clash.relation].source_line;
  const int number = clash.relation + 1;
  switch (clash.kind) {
    case variance::ClashKind::kNone:
      return;
    case variance::ClashKind::kFixesBeyondBound: {
      const std::string parameter = names.Of(clash.parameter);
      const std::string side = clash.below ? "below" : "above";
      // Without a positive source line the message variant that has no line argument is used; the
      // other kinds do the same.
      if (line > 0) {
        IssueMessage(messages::kRestrictionBeyondBoundAtLine, line, number, Text(parameter), clash.value,
                     Text(side), clash.bound);
      } else {
        IssueMessage(messages::kRestrictionBeyondBound, number, Text(parameter), clash.value, Text(side),
                     clash.bound);
      }
      return;
    }
    case variance::ClashKind::kOutOfReach: {
      const std::string fixed = Combination(clash.combination, names);
      const std::string bounds = Bounds(clash.combination, clash.lower, clash.upper, names);
      const std::string range = Range(clash.least, clash.most);
      if (line > 0) {
        IssueMessage(messages::kRestrictionOutOfReachAtLine, line, number, Text(fixed), clash.value,
                     Text(bounds), Text(range));
      } else {
        IssueMessage(messages::kRestrictionOutOfReach, number, Text(fixed), clash.value, Text(bounds),
                     Text(range));
      }
      return;
    }
    case variance::ClashKind::kModelRow: {
      const std::string row = ModelRow(clash, names);
      const std::string bounds = Bounds(clash.combination, clash.lower, clash.upper, names);
      if (line > 0) {
        IssueMessage(messages::kRestrictionAgainstModelRowAtLine, line, number, Text(bounds), Text(row));
      } else {
        IssueMessage(messages::kRestrictionAgainstModelRow, number, Text(bounds), Text(row));
      }
      return;
    }
  }
}

void NameRestrictionClashes(const KestrelHypotheses& hypotheses, const ClashParameterNames& names,
                            variance::GarchEstimationRequest& request, bool& explained) {
  // `names` is copied, but its span still refers to the caller's strings. Those strings,
  // `hypotheses` and `explained` must all stay alive for as long as the callback can run.
  request.bound_clash = [&hypotheses, names, &explained](const variance::RestrictionBoundClash& clash) {
    ReportRestrictionClash(hypotheses, clash, names);
    explained = true;
  };
  // The handler already in the request is moved into the new one, which wraps it, so findings
  // still reach it.
  request.preparation_findings = [issue = std::move(request.preparation_findings),
                                  &explained](const Findings& found) {
    if (!issue) return;
    if (!explained) {
      issue(found);
      return;
    }
    // Group and number must both match for a finding to be dropped. The earlier handler is called
    // even when nothing is left.
    Findings kept;
    for (const Finding& finding : found.Items()) {
      if (finding.group != messages::kStartInfeasible.group ||
          finding.number != messages::kStartInfeasible.number)
        kept.Add(finding);
    }
    issue(kept);
  };
}

}  // namespace kestrel
