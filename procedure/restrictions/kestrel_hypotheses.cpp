#include "procedure/restrictions/kestrel_hypotheses.h"

#include <algorithm>

#include "interface/completion_code.h"
#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/restrictions/restriction_equations.h"
#include "procedure/restrictions/singular_test_cause.h"
#include "procedure/run_state.h"
#include "tables/hypothesis_tables.h"

namespace kestrel {

namespace {

constexpr std::size_t kLongestTitle = 32;
// Test-type bits of a TEST item.
constexpr std::uint8_t kHypothesisWaldBit = 0x08;
constexpr std::uint8_t kHypothesisFBit = 0x10;
constexpr std::uint8_t kHypothesisLagrangeBit = 0x20;
constexpr std::uint8_t kHypothesisLikelihoodRatioBit = 0x40;

std::string TextOf(const RestrictionText& text) {
  if (text.text == nullptr) return {};
  return std::string(text.text, text.length);
}

// A label the user gave: the quoted label, else the statement's own label
// (the parse keeps the statement's text there when it has none).
std::string GivenLabel(const RestrictionItem& item) {
  const std::string quoted = TextOf(item.quoted_label);
  if (!quoted.empty()) return quoted;
  const std::string label = TextOf(item.statement_label);
  if (!label.empty() && label != TextOf(item.statement_text)) return label;
  return {};
}

std::string TestTitle(const RestrictionItem& item, int number) {
  const std::string label = GivenLabel(item);
  if (label.empty() || label.size() > kLongestTitle) return "Test " + std::to_string(number);
  return label;
}

LinearHypothesis HypothesisOf(const RestrictionItem& item, int parameters) {
  LinearHypothesis h;
  h.count = ChainEquationCount(item);
  h.parameters = parameters;
  h.rows.assign(sizes::Count(h.count) * sizes::Count(parameters), 0.0);
  h.rhs.assign(sizes::Count(h.count), 0.0);
  int e = 0;
  for (const RestrictionItem* equation = &item; equation != nullptr;
       equation = equation->next_equation, ++e) {
    RestrictionCoefficients(*equation, h.Row(e), h.rhs[sizes::Count(e)]);
  }
  return h;
}

// The hypothesis over the first `leading` parameters only; false (and `h`
// unchanged) when it names a parameter after them.
bool KeepLeadingParameters(LinearHypothesis& h, int leading) {
  if (leading >= h.parameters) return true;
  std::vector<double> rows;
  for (int e = 0; e < h.count; ++e) {
    const std::span<const double> row = h.Row(e);
    for (std::size_t j = sizes::Count(leading); j < row.size(); ++j) {
      if (row[j] != 0.0) return false;
    }
    rows.insert(rows.end(), row.begin(), row.begin() + leading);
  }
  h.rows = std::move(rows);
  h.parameters = leading;
  return true;
}

}  // namespace

namespace {

// True when the equation's coefficients beyond the first `leading`
// parameters are all 0.
bool NamesLeadingOnly(std::span<const double> row, int leading) {
  for (std::size_t j = sizes::Count(leading); j < row.size(); ++j) {
    if (row[j] != 0.0) return false;
  }
  return true;
}

// Every RESTRICT equation over all parameters, and those on the
// regression coefficients alone over these (with their labels).
void FillRestrictionRows(const RestrictionSet& set, KestrelHypotheses& hypotheses) {
  const int p = static_cast<int>(hypotheses.parameter_names.size());
  const int r = hypotheses.regression_count;
  LinearHypothesis& all = hypotheses.likelihood_restrictions;
  all.count = set.restrict_count;
  all.parameters = p;
  all.rows.assign(sizes::Count(all.count) * sizes::Count(p), 0.0);
  all.rhs.assign(sizes::Count(all.count), 0.0);
  LinearHypothesis& least_squares = hypotheses.restrictions;
  least_squares.parameters = r;
  for (int i = 0; i < set.restrict_count; ++i) {
    const RestrictionItem& item = set.restrict_items[i];
    RestrictionCoefficients(item, all.Row(i), all.rhs[sizes::Count(i)]);
    hypotheses.likelihood_relations.push_back(item.relation);
    if (!NamesLeadingOnly(all.Row(i), r)) continue;
    const std::span<const double> row = all.Row(i).first(sizes::Count(r));
    least_squares.rows.insert(least_squares.rows.end(), row.begin(), row.end());
    least_squares.rhs.push_back(all.rhs[sizes::Count(i)]);
    ++least_squares.count;
    hypotheses.restriction_positions.push_back(i);
    const std::string label = GivenLabel(item);
    hypotheses.restriction_labels.push_back(label.empty() ? "RESTRICT" : label);
  }
}

// The equalities among every RESTRICT equation, as one system, with the
// position of each in the statement order.
LinearHypothesis EqualityRestrictions(const KestrelHypotheses& hypotheses, std::vector<int>& positions) {
  const LinearHypothesis& all = hypotheses.likelihood_restrictions;
  LinearHypothesis equalities;
  equalities.parameters = all.parameters;
  for (int i = 0; i < all.count; ++i) {
    if (hypotheses.likelihood_relations[sizes::Count(i)] != relation::kEqual) continue;
    const std::span<const double> row = all.Row(i);
    equalities.rows.insert(equalities.rows.end(), row.begin(), row.end());
    equalities.rhs.push_back(all.rhs[sizes::Count(i)]);
    ++equalities.count;
    positions.push_back(i);
  }
  return equalities;
}

// Bounds of one parameter that cross by no more than this (relative to
// their size) are rounding of equal bounds written two ways.
constexpr double kBoundCrossingTolerance = 64 * std::numeric_limits<double>::epsilon();

// A RESTRICT relation on one parameter, as the bounds it sets on it.
struct SingleParameterBound {
  std::ptrdiff_t parameter = -1;  // -1: the relation names several parameters
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
};

SingleParameterBound BoundOf(const KestrelHypotheses& hypotheses, int equation) {
  const LinearHypothesis& all = hypotheses.likelihood_restrictions;
  const std::span<const double> row = all.Row(equation);
  const auto nonzero = [](double c) { return c != 0.0; };
  const auto first = std::find_if(row.begin(), row.end(), nonzero);
  SingleParameterBound bound;
  if (first == row.end() || std::find_if(first + 1, row.end(), nonzero) != row.end()) return bound;
  bound.parameter = first - row.begin();
  const double value = all.rhs[sizes::Count(equation)] / *first;
  // Every inequality reads row . b >= rhs: a negative coefficient makes it
  // an upper bound.
  const bool equal = hypotheses.likelihood_relations[sizes::Count(equation)] == relation::kEqual;
  if (equal || *first > 0.0) bound.lower = value;
  if (equal || *first < 0.0) bound.upper = value;
  return bound;
}

bool Crosses(double lower, double upper) {
  return lower - upper > kBoundCrossingTolerance * (1.0 + std::max(std::fabs(lower), std::fabs(upper)));
}

// The likelihood fits take a RESTRICT relation on one parameter as a bound
// of it, and a lower bound above an upper one leaves no point to fit: the
// optimiser would end on one of them with the other broken. The position
// of the equation whose bound crosses one before it, or -1.
int FirstCrossingBound(const KestrelHypotheses& hypotheses) {
  const int count = hypotheses.likelihood_restrictions.count;
  for (int i = 0; i < count; ++i) {
    const SingleParameterBound later = BoundOf(hypotheses, i);
    if (later.parameter < 0) continue;
    for (int j = 0; j < i; ++j) {
      const SingleParameterBound earlier = BoundOf(hypotheses, j);
      if (earlier.parameter != later.parameter) continue;
      if (Crosses(later.lower, earlier.upper) || Crosses(earlier.lower, later.upper)) return i;
    }
  }
  return -1;
}

void ReportContradictoryRestriction(const RestrictionSet& set, int position) {
  const int line = set.restrict_items[position].source_line;
  if (line > 0) {
    IssueMessage(messages::kHypothesisContradictoryRestrictionAtLine, line, position + 1);
  } else {
    IssueMessage(messages::kHypothesisContradictoryRestriction, position + 1);
  }
}

// Least squares imposes its equations as equalities; a likelihood fit
// imposes the equalities among all of them (its inequalities stay
// inequalities). False after the message when either system has no
// solution.
bool CheckRestrictionSystems(const KestrelHypotheses& hypotheses) {
  // An equation is told by its number among all RESTRICT equations, and by
  // the line of its statement: the equations of the least-squares system
  // are only those on the regression coefficients.
  const auto& positions = hypotheses.restriction_positions;
  const RestrictionSystemCheck check = CheckRestrictionSystem(hypotheses.restrictions);
  if (check.contradictory >= 0) {
    ReportContradictoryRestriction(*hypotheses.set, positions[sizes::Count(check.contradictory)]);
    return false;
  }
  std::vector<int> told;
  for (const int e : check.dependent) {
    told.push_back(positions[sizes::Count(e)]);
    IssueMessage(messages::kHypothesisRepeatedRestriction, told.back() + 1);
  }
  if (hypotheses.regression_count == static_cast<int>(hypotheses.parameter_names.size())) return true;
  std::vector<int> equality_positions;
  const RestrictionSystemCheck likelihood = CheckRestrictionSystem(
      EqualityRestrictions(hypotheses, equality_positions));
  if (likelihood.contradictory >= 0) {
    ReportContradictoryRestriction(*hypotheses.set,
                                   equality_positions[sizes::Count(likelihood.contradictory)]);
    return false;
  }
  if (const int crossing = FirstCrossingBound(hypotheses); crossing >= 0) {
    ReportContradictoryRestriction(*hypotheses.set, crossing);
    return false;
  }
  // An equation on the variance parameters (or mixing them with the
  // regression coefficients) that repeats the others is told here: least
  // squares never saw it. The likelihood fit takes it once.
  for (const int e : likelihood.dependent) {
    const int position = equality_positions[sizes::Count(e)];
    if (std::ranges::find(told, position) == told.end())
      IssueMessage(messages::kLikelihoodRepeatedRestriction, position + 1);
  }
  return true;
}

KestrelHypotheses MatchedHypotheses(RestrictionSet* set, HypothesisParameters& parameters,
                                    bool no_intercept) {
  KestrelHypotheses hypotheses;
  hypotheses.no_intercept = no_intercept;
  hypotheses.regression_count = parameters.regression_count;
  hypotheses.parameter_names = std::move(parameters.names);
  hypotheses.set = set;
  return hypotheses;
}

}  // namespace

bool PrepareKestrelHypotheses(RunState& run, HypothesisParameters parameters, bool no_intercept,
                              KestrelHypotheses& hypotheses) {
  hypotheses = MatchedHypotheses(GetRestrictionSet(run, run.current_model_index), parameters, no_intercept);
  RestrictionSet* set = hypotheses.set;
  if (set == nullptr) return true;
  const RestrictionMatch match = MatchRestrictionNames(*set, hypotheses.parameter_names, parameters.aliases);
  if (!match.restrictions_valid) {
    run.model_outcome = ModelOutcome::kRestrictionNamesUnmatched;
    return false;
  }
  // A TEST hypothesis on a name that is not a parameter has logged an ERROR
  // (720/70 or 720/71). The model is still fitted and its other hypotheses
  // tested, but the step cannot end as a success: it fails as a RESTRICT
  // statement with the same error does.
  for (int i = 0; i < set->test_count; ++i) {
    if (set->test_items[i].results.error != 0) KeepWorstStatus(run, nuv::completion::kFailed);
  }
  if (match.inequality_count > 0 && run.flags.garch == 0 && run.inequality_note_issued == 0) {
    IssueMessage(messages::kHypothesisInequalitiesAsEqualities);
    run.inequality_note_issued = 1;
  }
  FillRestrictionRows(*set, hypotheses);
  return CheckRestrictionSystems(hypotheses);
}

bool RematchKestrelHypotheses(const KestrelHypotheses& given, HypothesisParameters parameters,
                              KestrelHypotheses& rematched) {
  rematched = MatchedHypotheses(given.set, parameters, given.no_intercept);
  if (rematched.set == nullptr) return true;
  const RestrictionMatch match = MatchRestrictionNames(*rematched.set, rematched.parameter_names,
                                                       parameters.aliases);
  if (!match.restrictions_valid) return false;
  FillRestrictionRows(*rematched.set, rematched);
  return true;
}

RestrictionRowWriter KestrelRestrictionRows(const KestrelHypotheses& hypotheses) {
  return [&hypotheses](RestrictionRows& rows) {
    const LinearHypothesis& h = hypotheses.restrictions;
    const int first = hypotheses.no_intercept ? 1 : 0;
    const int e = rows.columns;
    for (int k = 0; k < h.count && k < rows.count; ++k) {
      const std::span<double> out = rows.ClearedRow(k);
      const std::span<const double> row = h.Row(k);
      for (int j = 0; j < h.parameters && first + j < e - 1; ++j)
        out[sizes::Count(first + j)] = row[sizes::Count(j)];
      out[sizes::Count(e - 1)] = h.rhs[sizes::Count(k)];
    }
    return 0;
  };
}

void WriteLeastSquaresTests(RunState& run, const KestrelHypotheses& hypotheses, const OlsFit& ols) {
  TestedFit tested{ols.parameters, ols.matrix, ols.mse, ols.error_df};
  tested.least_squares = true;
  const std::vector<ParameterHold> holds = SweepHolds(ols.status, ols.parameters.size());
  tested.holds = holds;
  WriteHypothesisTests(run, hypotheses, tested);
}

void WriteHypothesisTests(RunState& run, const KestrelHypotheses& hypotheses, const TestedFit& tested) {
  RestrictionSet* set = hypotheses.set;
  if (set == nullptr || set->test_count == 0) return;
  const bool bridge = UsesEngineBridge(run);
  const int p = static_cast<int>(hypotheses.parameter_names.size());
  const std::size_t first = hypotheses.no_intercept && tested.intercept_place ? 1 : 0;
  const int tested_count = static_cast<int>(tested.parameters.size() -
                                            std::min(first, tested.parameters.size()));
  HypothesisFit fit;
  fit.estimates = tested.parameters.subspan(std::min(first, tested.parameters.size()));
  fit.covariance = tested.inverse;
  fit.first_position = static_cast<int>(first);
  fit.s2 = tested.mse;
  fit.scaled = true;
  fit.denominator_df = tested.error_df;
  fit.singular = run.singular > 0 ? run.singular : kestrel_options::model_default::kSingular;

  std::vector<TestResultRow> pending;
  const auto flush = [&run, &pending] {
    WriteTestResultsTable(run.manager, pending);
    pending.clear();
  };
  for (int i = 0; i < set->test_count; ++i) {
    const RestrictionItem& item = set->test_items[i];
    const int number = i + 1;
    const std::uint8_t types = item.test_types;
    const bool error = item.results.error != 0;
    if (error) IssueMessage(messages::kHypothesisTestNamesNoParameter, number);
    const bool likelihood = (types & (kHypothesisLikelihoodRatioBit | kHypothesisLagrangeBit)) != 0;
    // Only a fit that can be restricted (a GARCH or HETERO model on the
    // default engine) has a restricted likelihood fit to compare with.
    const bool restricted_fit = likelihood && bridge && tested.likelihood_tests;
    const bool likelihood_model = bridge && (run.flags.garch != 0 || run.flags.hetero_only != 0);
    // The least-squares stage of a GARCH or HETERO model on the default
    // engine leaves LR and LM to the likelihood fit that follows: no row,
    // no message.
    const bool later_fit = likelihood_model && !tested.likelihood_tests;
    // The message is the model's, once per TEST: the least-squares stage
    // gives it for a model that cannot have the statistics (with
    // OPTIMIZER=NLP, or without a GARCH or HETERO part), and the later fit
    // of that model does not repeat it; a likelihood fit on the engine
    // that could not be restricted gives it itself.
    const bool says_why = tested.least_squares ? !later_fit : likelihood_model && !restricted_fit;
    if (likelihood && says_why) {
      IssueMessage(messages::kHypothesisLikelihoodTestsNeedGarch, number);
    }
    const bool wald = (types & kHypothesisWaldBit) != 0;
    const bool f_test = (types & kHypothesisFBit) != 0 || !(wald || likelihood);

    LinearHypothesis h = HypothesisOf(item, p);
    // A least-squares fit of a model with a GARCH part estimates the
    // regression coefficients only: a hypothesis that names its other
    // parameters is left to the likelihood fit that follows.
    if (!error && !KeepLeadingParameters(h, tested_count)) continue;
    WaldResult w;
    w.df = h.count;
    w.statistic = w.p_value = nuv::kOrdinaryMissing;
    LikelihoodTestValues lt{nuv::kOrdinaryMissing, nuv::kOrdinaryMissing, nuv::kOrdinaryMissing,
                            nuv::kOrdinaryMissing};
    if (!error && restricted_fit) lt = tested.likelihood_tests(h, number);
    FResult f;
    f.numerator_df = h.count;
    f.denominator_df = tested.error_df;
    f.f = f.p_value = f.numerator_mean_square = f.denominator_mean_square = nuv::kOrdinaryMissing;
    if (!error) {
      if (wald) w = ComputeWaldStatistic(h, fit);
      if (f_test) f = ComputeFStatistic(h, fit);
      if (w.outcome == HypothesisOutcome::kRankDeficient || f.outcome == HypothesisOutcome::kRankDeficient) {
        WarnDependentTest(number, tested.title);
        ExplainSingularTest(h, fit, tested.holds, hypotheses.parameter_names, number);
      }
      if (w.outcome == HypothesisOutcome::kOverflow) {
        IssueMessage(messages::kWaldStatisticOverflow);
      }
      if (f.outcome == HypothesisOutcome::kOverflow) {
        IssueMessage(messages::kFStatisticOverflow);
      }
    }
    if (run.flags.printing == 0) continue;
    const std::string title = TestTitle(item, number);
    const std::string given = GivenLabel(item);
    const auto f_table = [&] {
      FTableInput input;
      input.title = title;
      input.label = given;
      input.number = number;
      input.numerator_df = f.numerator_df;
      input.denominator_df = f.denominator_df;
      input.numerator_mean_square = f.numerator_mean_square;
      input.denominator_mean_square = f.denominator_mean_square;
      input.f = f.f;
      input.p_value = f.p_value;
      WriteFTestTable(run.manager, input);
    };
    if (!bridge) {
      if (wald)
        WriteWaldTestTable(run.manager, WaldTableInput{title, given, number, w.df, w.statistic, w.p_value});
      if (f_test) f_table();
      continue;
    }
    // With the default engine consecutive Wald, LR and LM results share one
    // TestResults table until an FTest table comes between them.
    if (f_test) {
      flush();
      f_table();
    }
    const std::string equation = CompactEquationText(item);
    const std::string row_label = given.empty() ? "Test " + std::to_string(number) : given;
    if (wald)
      pending.push_back(TestResultRow{row_label, TestResultType::kWald, w.statistic, w.p_value, equation});
    if ((types & kHypothesisLikelihoodRatioBit) != 0 && !later_fit)
      pending.push_back(TestResultRow{row_label, TestResultType::kLikelihoodRatio, lt.lr, lt.lr_p, equation});
    if ((types & kHypothesisLagrangeBit) != 0 && !later_fit)
      pending.push_back(
          TestResultRow{row_label, TestResultType::kLagrangeMultiplier, lt.lm, lt.lm_p, equation});
  }
  flush();
}

}  // namespace kestrel
