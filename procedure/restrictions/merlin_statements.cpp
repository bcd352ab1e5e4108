/*
 * Turns parsed RESTRICT and TEST statements into linear equations and puts them to use around a
 * least-squares fit. CompileRestrict and CompileTest share one path: CompileEquations parses the
 * tokens, ResolveColumn ties variables to design columns, and the result is linked into a list
 * held by the model's run state. The restriction rows, their labels and the consistency check
 * later walk the RESTRICT list, while WriteMerlinTests walks the TEST list. Rows, labels and
 * equation numbers agree only because these walks use one order: end restrictions first, then
 * statements as compiled. The MODEL statement must have been read before either kind is compiled.
 */
#include "procedure/restrictions/merlin_statements.h"

#include <algorithm>
#include <cstring>

#include "estimation/pdl_terms.h"
#include "interface/merlin_options.h"
#include "interface/missing_values.h"
#include "interface/parser_slots.h"
#include "kernels/packed_storage.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/sizes.h"
#include "procedure/merlin/merlin_models.h"
#include "procedure/restrictions/singular_test_cause.h"
#include "procedure/run_state.h"
#include "procedure/run_state/model_lists.h"
#include "procedure/settings/option_access.h"
#include "procedure/statements/statement_readers.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

namespace token {
// Codes from kIntercept up name a term; the negative ones are punctuation or constants. The plus
// sign has no name here because CompileEquations matches it in no branch: it neither flips a sign
// nor uses up a number.
constexpr std::int32_t kMinus = -2;
constexpr std::int32_t kConstant = -3;
constexpr std::int32_t kEquals = -4;
constexpr std::int32_t kEnd = -5;
constexpr std::int32_t kIntercept = 0;
}  // namespace token

// Messages of group 328 when a statement names a variable it cannot
// restrict or test.
constexpr int kNotInModel = 1;
// These values double as the status that ResolveColumn returns and CompileRestrict and CompileTest
// pass on; 0 means success.
constexpr int kHasDistributedLag = 2;
constexpr std::size_t kLongestLabel = 32;

// Takes zero-filled storage from the step's pool. At least one element is requested, so an empty
// equation still gets a pointer of its own. No constructors run, and callers lean on the zero
// fill: a new node's next pointer ends its list, and the byte after a copied label terminates it.
template <typename T>
T* PoolArray(std::size_t count) {
  const auto bytes = static_cast<std::int64_t>(std::max<std::size_t>(count, 1) * sizeof(T));
  void* block = AllocateHostBlock(Host()->default_pool, bytes, kPoolFlagsStep);
  if (block == nullptr) EndStep(completion::kOutOfMemory);
  std::memset(block, 0, static_cast<std::size_t>(bytes));
  return static_cast<T*>(block);
}

// Token codes of slot 1, whether the parser kept them as codes or numbers.
std::vector<std::int32_t> Tokens(const nuv::ParsedStatement& s, int slot) {
  const std::span<const std::int32_t> codes = SlotCodes(s, slot);
  const nuv::OptionSlot& option = Slot(s, slot);
  // A present slot of another type holds the codes as doubles, which are narrowed one by one; a
  // null value list then gives no tokens. An absent slot falls through to the code span.
  if (SlotPresent(s, slot) && option.reserved1[nuv::kSlotTypeOffset - 1] != nuv::slot_type::kCodeList) {
    const double* values = ListValues(s, slot);
    const std::int32_t n = ListCount(s, slot);
    std::vector<std::int32_t> tokens;
    for (std::int32_t i = 0; values != nullptr && i < n; ++i)
      tokens.push_back(static_cast<std::int32_t>(values[i]));
    return tokens;
  }
  return {codes.begin(), codes.end()};
}

// The span views the statement's own storage and must not outlive it. An absent slot, a null list
// or a count of zero or less gives an empty span, from which CompileEquations reads zeros.
std::span<const double> Numbers(const nuv::ParsedStatement& s, int slot) {
  const double* values = ListValues(s, slot);
  const std::int32_t n = ListCount(s, slot);
  if (!SlotPresent(s, slot) || values == nullptr || n <= 0) return {};
  return {values, sizes::Count(n)};
}

// Keeps one term per variable by adding to an existing coefficient: 2*x + x is stored as x with 3.
// Terms that cancel stay with coefficient 0, so the variable in x - x must still belong to the
// model when its column is resolved.
void AddTerm(EquationTerms& equation, std::int32_t variable, double value) {
  const auto found = std::find(equation.variables.begin(), equation.variables.end(), variable);
  if (found != equation.variables.end()) {
    equation.coefficients[static_cast<std::size_t>(found - equation.variables.begin())] += value;
    return;
  }
  equation.variables.push_back(variable);
  equation.coefficients.push_back(value);
}

// The distributed-lag terms of the MODEL statement just read: the statement
// pass has already moved its cursor on to the next model's node.
const PdlSpec* PreviousModelPdl(const StepRunState& step_run, const ModelRunState& model_run) {
  const PdlSpec* previous = nullptr;
  // Stops one node short of the cursor. If the list is A, B, C and the cursor stands on C, the
  // result is B; a null cursor gives the last node, and a cursor on the head gives null, meaning
  // no distributed lags.
  for (const PdlSpec* node = step_run.pdl_head; node != nullptr && node != model_run.pdl_cursor;
       node = node->next) {
    previous = node;
  }
  return previous;
}

// The design column of a variable of the statement, or the failure code
// after its message.
void ReportNotInModel(bool is_test, const std::string& name) {
  const int length = static_cast<int>(name.size());
  if (is_test) {
    IssueMessage(messages::kTestNotInModel, MessageText{length, name.c_str()});
  } else {
    IssueMessage(messages::kRestrictNotInModel, MessageText{length, name.c_str()});
  }
}

void ReportDistributedLag(bool is_test, const std::string& name) {
  const int length = static_cast<int>(name.size());
  if (is_test) {
    IssueMessage(messages::kTestDistributedLag, MessageText{length, name.c_str()});
  } else {
    IssueMessage(messages::kRestrictDistributedLag, MessageText{length, name.c_str()});
  }
}

// Finds the design column for one variable number and writes it to column, which is left untouched
// on failure. The intercept is column 0 and is refused under NOINT. For other variables the
// distributed-lag test comes before the search, so a variable that is both a lagged and a plain
// regressor is refused.
int ResolveColumn(StepRunState& step_run, ModelRunState& model_run, const nuv::ParsedStatement& model,
                  std::int32_t variable, bool is_test, std::int32_t& column) {
  const PdlSpec* pdl = PreviousModelPdl(step_run, model_run);
  if (variable == token::kIntercept) {
    if (HasBit(model, merlin_options::ModelBit::kNoint)) {
      ReportNotInModel(is_test, "INTERCEPT");
      return kNotInModel;
    }
    column = 0;
    return 0;
  }
  const std::span<const std::int32_t> variables = SlotCodes(model, merlin_options::ModelSlot::kVariables);
  const std::string name = InputVariableName(step_run, variable);
  if (pdl != nullptr) {
    for (std::int32_t t = 0; t < pdl->term_count; ++t) {
      // A lag term refers to its regressor by position in the MODEL variable list, so the position
      // is turned back into a variable number before comparing. The bound guards the lookup.
      const auto position = static_cast<std::size_t>(pdl->terms[t].regressor_index);
      if (position < variables.size() && variables[position] == variable) {
        ReportDistributedLag(is_test, name);
        return kHasDistributedLag;
      }
    }
  }
  // The search starts at 1, so the variable at position 0 is not found unless it is listed again
  // later. Without a column map the position is the column: the variable at position 2 gets column
  // 2. With distributed lags the positions no longer match the design, and column_map translates
  // them. The first match wins.
  for (std::size_t p = 1; p < variables.size(); ++p) {
    if (variables[p] != variable) continue;
    column = pdl != nullptr && pdl->column_map != nullptr ? pdl->column_map[p] : static_cast<std::int32_t>(p);
    return 0;
  }
  ReportNotInModel(is_test, name);
  return kNotInModel;
}

// Compiles one statement onto the end of a list.
template <typename ListNode>
int CompileStatement(StepRunState& step_run, ModelRunState& model_run, const nuv::ParsedStatement& statement,
                     const nuv::ParsedStatement& model, ListNode* list, bool is_test) {
  const int terms_slot = is_test ? OptionNumber(merlin_options::TestSlot::kTerms)
                                 : OptionNumber(merlin_options::RestrictSlot::kTerms);
  const int numbers_slot = is_test ? OptionNumber(merlin_options::TestSlot::kCoefficients)
                                   : OptionNumber(merlin_options::RestrictSlot::kCoefficients);
  const int label_slot = is_test ? OptionNumber(merlin_options::TestSlot::kLabel)
                                 : OptionNumber(merlin_options::RestrictSlot::kLabel);
  const std::vector<EquationTerms> equations = CompileEquations(Tokens(statement, terms_slot),
                                                                Numbers(statement, numbers_slot));

  // Node, body, label and equation arrays all come from the step's pool, and nothing here frees
  // them; the lists just link to them.
  auto* node = PoolArray<CompiledLinearStatement>(1);
  auto* body = PoolArray<CompiledStatementBody>(1);
  node->equation_count = static_cast<std::int32_t>(equations.size());
  node->source_line = statement.source_line;
  node->body = body;
  // The cut to 32 characters comes before trailing blanks are trimmed, so the stored length never
  // counts padding. An empty TEST label stays empty here and is replaced by a numbered title when
  // the table is written.
  std::string_view label = SlotText(statement, label_slot).substr(0, kLongestLabel);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  if (label.empty() && !is_test) label = "RESTRICT";
  char* label_copy = PoolArray<char>(label.size() + 1);
  if (!label.empty()) std::memcpy(label_copy, label.data(), label.size());  // an empty view may be null
  body->label = label_copy;
  body->label_length = static_cast<std::int32_t>(label.size());
  body->test_type = is_test
                        ? static_cast<std::int32_t>(ReadOptionValue(
                              statement, OptionNumber(merlin_options::TestSlot::kType), merlin_test_type::kF))
                        : 0;
  // Any TEST type other than Wald is stored as F, so WriteMerlinTests needs a single comparison to
  // choose between them. RESTRICT statements carry 0.
  if (body->test_type != merlin_test_type::kWald) body->test_type = is_test ? merlin_test_type::kF : 0;
  if (!is_test) step_run.name_print_width = std::max(step_run.name_print_width, body->label_length);
  body->equations = PoolArray<LinearEquation>(equations.size());
  // Walks to the null link at the end and hangs the node there, which keeps statement order.
  // Messages number equations by that order. The node is linked before its columns are resolved,
  // so it is in the list even when a failure status is returned below.
  CompiledLinearStatement** tail = &list->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;

  for (std::size_t e = 0; e < equations.size(); ++e) {
    LinearEquation& out = body->equations[e];
    const EquationTerms& in = equations[e];
    out.term_count = static_cast<std::int32_t>(in.variables.size());
    out.columns = PoolArray<std::int32_t>(in.variables.size());
    out.variables = PoolArray<std::int32_t>(in.variables.size());
    out.coefficients = PoolArray<double>(in.variables.size());
    out.rhs = in.rhs;
    for (std::size_t t = 0; t < in.variables.size(); ++t) {
      out.variables[t] = in.variables[t];
      out.coefficients[t] = in.coefficients[t];
      // The first variable that cannot be resolved ends the compilation, so a statement gets one
      // such message at most.
      const int status = ResolveColumn(step_run, model_run, model, in.variables[t], is_test, out.columns[t]);
      if (status != 0) return status;
    }
  }
  return 0;
}

const CompiledStatementBody& BodyOf(const CompiledLinearStatement& statement) { return *statement.body; }

// Spreads the sparse terms of a statement into dense rows, one per equation with one cell per
// parameter. Cells start at 0 and are added to, so terms that share a column sum up.
LinearHypothesis HypothesisOf(const CompiledLinearStatement& statement, int parameters) {
  LinearHypothesis h;
  h.count = statement.equation_count;
  h.parameters = parameters;
  h.rows.assign(sizes::Count(h.count) * sizes::Count(parameters), 0.0);
  h.rhs.assign(sizes::Count(h.count), 0.0);
  const CompiledStatementBody& body = BodyOf(statement);
  for (int e = 0; e < h.count; ++e) {
    const LinearEquation& equation = body.equations[e];
    for (int t = 0; t < equation.term_count; ++t) {
      if (equation.columns[t] >= 0 && equation.columns[t] < parameters)
        h.Row(e)[sizes::Count(equation.columns[t])] += equation.coefficients[t];
    }
    h.rhs[sizes::Count(e)] = equation.rhs;
  }
  return h;
}

// The name of each parameter column the statement names (the others stay
// empty), as the statement wrote it.
std::vector<std::string> TestColumnNames(const StepRunState& step, const CompiledLinearStatement& statement,
                                         int parameters) {
  std::vector<std::string> names(sizes::Count(std::max(parameters, 0)));
  const CompiledStatementBody& body = BodyOf(statement);
  for (int e = 0; e < statement.equation_count; ++e) {
    const LinearEquation& equation = body.equations[e];
    for (int t = 0; t < equation.term_count; ++t) {
      const std::int32_t column = equation.columns[t];
      // The same column bounds as in HypothesisOf, so the names cover exactly the columns that can
      // enter the hypothesis.
      if (column < 0 || column >= parameters) continue;
      const std::int32_t variable = equation.variables[t];
      names[sizes::Count(column)] = variable == token::kIntercept ? "Intercept"
                                                                  : InputVariableName(step, variable);
    }
  }
  return names;
}

}  // namespace

// One pass over the tokens that moves variables to the left and constants to the right. s gathers
// the constants of the side being read, negated while on the left; at "=" their plain sum goes
// into l, so the right-hand side is always s - l. For x + 2 = 5, s becomes -2, then l = 2 and s =
// 5, giving x = 3. Without "=", x + 2 ends with s = -2 and l = 0, which says x = -2.
std::vector<EquationTerms> CompileEquations(std::span<const std::int32_t> tokens,
                                            std::span<const double> numbers) {
  std::vector<EquationTerms> equations(1);
  bool minus = false, right = false;
  double s = 0, l = 0;
  // The terms of the side after the latest "=", with their signs already flipped, kept in case
  // another "=" makes that side the left of a new equation.
  std::vector<std::pair<std::int32_t, double>> carried;
  std::size_t next_number = 0;
  // Numbers are matched to tokens purely by order: terms, constants and end tokens take one, signs
  // and "=" take none. When the list runs out the value is 0.
  const auto number = [&]() { return next_number < numbers.size() ? numbers[next_number++] : 0.0; };
  bool open = false;  // tokens met since the last end of an equation
  for (const std::int32_t code : tokens) {
    EquationTerms& current = equations.back();
    open = code != token::kEnd;
    if (code >= token::kIntercept) {
      const double x = number();
      // The sign flips once for a minus and once for the right side, and two flips cancel. In x =
      // -y the second term has both, so y enters with +1 and the equation reads x + y = 0.
      const double value = minus == right ? x : -x;
      AddTerm(current, code, value);
      if (right) {
        auto found = std::find_if(carried.begin(), carried.end(),
                                  [code](const auto& c) { return c.first == code; });
        if (found == carried.end()) {
          carried.emplace_back(code, value);
        } else {
          found->second += value;
        }
      }
      minus = false;
    } else if (code == token::kConstant) {
      const double x = number();
      // Constants follow the opposite rule to terms: they keep their sign on the right and lose it
      // on the left. In x - 2 = 0 the minus and the left side cancel, so s becomes 2 and the
      // result is x = 2.
      s = minus == !right ? s + x : s - x;
      minus = false;
    } else if (code == token::kMinus) {
      minus = !minus;
    } else if (code == token::kEquals) {
      if (right) {
        // a = b = c: close a = b and start b = c from the carried terms.
        current.rhs = s - l;
        // Carried values were negated for the right side, so a second negation makes them left
        // terms again, and s changes sign for the same reason. For a = b + 2 = 5 the first
        // equation closes as a - b = 2; then s = -2 gives l = 2, and the constant 5 leaves b = 3.
        EquationTerms next;
        for (const auto& [variable, value] : carried) AddTerm(next, variable, -value);
        equations.push_back(std::move(next));
        s = -s;
      }
      right = true;
      carried.clear();
      l = -s;
      s = 0;
    } else if (code == token::kEnd) {
      // The end token has its own entry in the number list. Dropping this read would shift the
      // coefficients of the following equations by one.
      number();
      // Must be set before the next equation is appended, because growing the vector can move the
      // element that current refers to.
      current.rhs = s - l;
      equations.emplace_back();
      s = l = 0;
      right = false;
      carried.clear();
    }
  }
  // Input that stops without an end token is closed here. Otherwise the blank equation opened by
  // the last end token is removed, and an empty token list returns no equations.
  if (open) {
    equations.back().rhs = s - l;
  } else {
    equations.pop_back();  // the statement's last end token closed its last equation
  }
  return equations;
}

// A missing statement, model or list for the current model compiles nothing and returns 0, the
// same value as success; CompileTest follows the same rule.
int CompileRestrict(StepRunState& step_run, ModelRunState& model_run, nuv::ParsedStatement* statement,
                    nuv::ParsedStatement* model) {
  if (statement == nullptr || model == nullptr || model_run.restrict_cursor == nullptr) return 0;
  return CompileStatement(step_run, model_run, *statement, *model, model_run.restrict_cursor, false);
}

int CompileTest(StepRunState& step_run, ModelRunState& model_run, nuv::ParsedStatement* statement,
                nuv::ParsedStatement* model) {
  if (statement == nullptr || model == nullptr || model_run.test_cursor == nullptr) return 0;
  return CompileStatement(step_run, model_run, *statement, *model, model_run.test_cursor, true);
}

// Returns a closure that fills the rows when it is called. It holds the list pointer as it is now,
// so moving the cursor later does not redirect it, but the equations are read at the call. Both
// the list and the PdlModel must still exist then.
RestrictionRowWriter MerlinRestrictionRows(ModelRunState& run, const PdlModel* pdl) {
  const RestrictListNode* list = run.restrict_cursor;
  return [pdl, list](RestrictionRows& rows) {
    int row = 0;
    // End restrictions take the first rows; MerlinRestrictionLabels and the numbering in
    // MerlinRestrictionsConsistent count on that.
    if (pdl != nullptr) row += AppendPdlEndRestrictions(*pdl, rows, row);
    for (const CompiledLinearStatement* s = list != nullptr ? list->first : nullptr; s != nullptr;
         s = s->next) {
      const CompiledStatementBody& body = BodyOf(*s);
      for (int e = 0; e < s->equation_count && row < rows.count; ++e, ++row) {
        const std::span<double> out = rows.ClearedRow(row);
        const LinearEquation& equation = body.equations[e];
        for (int t = 0; t < equation.term_count; ++t)
          out[sizes::Count(equation.columns[t])] += equation.coefficients[t];
        // The last column belongs to the response and takes the right-hand side.
        out[sizes::Count(rows.columns - 1)] = equation.rhs;
      }
    }
    return 0;
  };
}

namespace {

// The program line of the RESTRICT statement that holds the equation (its
// place among the model's RESTRICT equations); 0 when unknown.
int RestrictLineOfEquation(const ModelRunState& run, int equation) {
  for (const CompiledLinearStatement* s = run.restrict_cursor != nullptr ? run.restrict_cursor->first
                                                                         : nullptr;
       s != nullptr; s = s->next) {
    // The index is zero-based and is reduced by each statement passed. With statements of 2 and 1
    // equations, index 2 fails the first test, becomes 0 and lands on the second statement.
    if (equation < s->equation_count) return s->source_line;
    equation -= s->equation_count;
  }
  return 0;
}

}  // namespace

bool MerlinRestrictionsConsistent(ModelRunState& run, const PdlModel* pdl, int design_columns,
                                  int restriction_rows) {
  if (restriction_rows <= 0) return true;
  int restrict_equations = 0;
  for (const CompiledLinearStatement* s = run.restrict_cursor != nullptr ? run.restrict_cursor->first
                                                                         : nullptr;
       s != nullptr; s = s->next) {
    restrict_equations += s->equation_count;
  }
  // End restrictions alone are not checked; the work below is done when at least one RESTRICT
  // equation exists.
  if (restrict_equations == 0) return true;
  // The rows as the fit borders its cross products with them, read back
  // into one system over the parameters (the response column holds the
  // right-hand sides).
  RestrictionRows bordered;
  bordered.Assign(design_columns, restriction_rows);
  if (MerlinRestrictionRows(run, pdl)(bordered) != 0) return true;
  const int parameters = design_columns - 1;
  LinearHypothesis system;
  system.count = restriction_rows;
  system.parameters = parameters;
  system.rows.assign(sizes::Count(restriction_rows) * sizes::Count(parameters), 0.0);
  system.rhs.assign(sizes::Count(restriction_rows), 0.0);
  for (int e = 0; e < restriction_rows; ++e) {
    std::span<double> coefficients = system.Row(e);
    for (int j = 0; j < parameters; ++j) coefficients[sizes::Count(j)] = bordered.At(e, j);
    system.rhs[sizes::Count(e)] = bordered.At(e, design_columns - 1);
  }
  // The end restrictions come first and are numbered apart: equation n is
  // the n-th equation of the RESTRICT statements.
  const int first_restrict = restriction_rows - restrict_equations;
  const RestrictionSystemCheck check = CheckRestrictionSystem(system);
  if (check.contradictory >= 0) {
    const int equation = check.contradictory - first_restrict;
    const int line = RestrictLineOfEquation(run, equation);
    if (line > 0) {
      IssueMessage(messages::kHypothesisContradictoryRestrictionAtLine, line, equation + 1);
    } else {
      IssueMessage(messages::kHypothesisContradictoryRestriction, equation + 1);
    }
    return false;
  }
  for (const int e : check.dependent) {
    // Dependent rows among the end restrictions pass without a message, and a repeated row does
    // not make the result false.
    if (e >= first_restrict) IssueMessage(messages::kHypothesisRepeatedRestriction, e - first_restrict + 1);
  }
  return true;
}

std::vector<std::string> MerlinRestrictionLabels(ModelRunState& run, const PdlModel* pdl) {
  std::vector<std::string> labels;
  if (pdl != nullptr) {
    for (const PdlTermBasis& term : pdl->terms) {
      const std::size_t lags = term.Lags();
      const bool first = term.end_restriction == PdlEnd::First || term.end_restriction == PdlEnd::Both;
      const bool last = term.end_restriction == PdlEnd::Last || term.end_restriction == PdlEnd::Both;
      // Labels for the restricted ends sit behind those of the ordinary lags: with Lags() equal to
      // 3, the first end reads entry 4 and the last end entry 3. The first end is pushed before
      // the last. A list too short for an entry yields no label instead of a read past its end.
      if (first && lags + 1 < term.lag_labels.size()) labels.push_back(term.lag_labels[lags + 1]);
      if (last && lags < term.lag_labels.size()) labels.push_back(term.lag_labels[lags]);
    }
  }
  for (const CompiledLinearStatement* s = run.restrict_cursor != nullptr ? run.restrict_cursor->first
                                                                         : nullptr;
       s != nullptr; s = s->next) {
    const CompiledStatementBody& body = BodyOf(*s);
    for (int e = 0; e < s->equation_count; ++e)
      labels.emplace_back(body.label, sizes::Count(body.label_length));
  }
  return labels;
}

void WriteMerlinTests(nuv::OutputManager* manager, const StepRunState& step, const ModelRunState& run,
                      const OlsFit& ols) {
  TestedFit tested{ols.parameters, ols.matrix, ols.mse, ols.error_df};
  // Held in a local so that the holds live until the other overload has returned.
  const std::vector<ParameterHold> holds = SweepHolds(ols.status, ols.parameters.size());
  tested.holds = holds;
  WriteMerlinTests(manager, step, run, tested);
}

void WriteMerlinTests(nuv::OutputManager* manager, const StepRunState& step, const ModelRunState& run,
                      const TestedFit& tested) {
  const TestListNode* list = run.test_cursor;
  if (list == nullptr || list->first == nullptr) return;
  const int p = static_cast<int>(tested.parameters.size());
  HypothesisFit fit;
  fit.estimates = tested.parameters;
  fit.covariance = tested.inverse;
  fit.s2 = tested.mse;
  fit.denominator_df = tested.error_df;
  // A criterion of zero or below counts as not given.
  fit.singular = run.singular > 0 ? run.singular : merlin_options::model_default::kSingular;
  int number = 0;
  for (const CompiledLinearStatement* s = list->first; s != nullptr; s = s->next) {
    // Counts F and Wald tests together and advances even when nothing is printed, so a number in a
    // warning matches the statement's place in the list.
    ++number;
    const CompiledStatementBody& body = BodyOf(*s);
    const LinearHypothesis h = HypothesisOf(*s, p);
    const std::string given(body.label, sizes::Count(body.label_length));
    const std::string title = given.empty() ? "Test " + std::to_string(number) : given;
    const auto say_dependent = [&] {
      WarnDependentTest(number, tested.title);
      ExplainSingularTest(h, fit, tested.holds, TestColumnNames(step, *s, p), number);
    };
    if (body.test_type == merlin_test_type::kWald) {
      const WaldResult w = ComputeWaldStatistic(h, fit);
      if (w.outcome == HypothesisOutcome::kRankDeficient) say_dependent();
      // Printing is tested after the statistic is computed, so with printing off a rank-deficient
      // test still brings its warning and explanation; the F branch below does the same.
      if (run.flags.printing != 0) {
        WriteWaldTestTable(manager, WaldTableInput{title, given, number, w.df, w.statistic, w.p_value});
      }
      continue;
    }
    const FResult f = ComputeFStatistic(h, fit);
    if (f.outcome == HypothesisOutcome::kRankDeficient) say_dependent();
    if (run.flags.printing == 0) continue;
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
    WriteFTestTable(manager, input);
  }
}

}  // namespace kestrel
