// The engine's own tables, delivered into the group the procedure holds
// open (OptimizationDetail): which tables appear (the procedure's names, a
// print request of the NLOPTIONS statement, or none with output off) and
// what they show, checked against the problems' own conditions: HS35's
// objective at the start (2.25 at (0.5, 0.5, 0.5), by hand), its multiplier
// 2/9 (grad f = mu a at the solution, by hand from the KKT conditions), the
// projected gradient vanishing at the optimum, the held bound of BoundHeld
// with multiplier df/dx1 = 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/output/output_services.h"
#include "interface/engine_bridge.h"
#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "tests/host_extensions/engine_solve_fixture.h"

namespace {

using namespace engine_solve_test;
using kestrel::kestrel_options::NloptionsBit;

struct PrintStatement {
  nuv::ParsedStatement record{};
  std::vector<nuv::OptionSlot> slots = std::vector<nuv::OptionSlot>(96);
  explicit PrintStatement(std::initializer_list<NloptionsBit> bits) {
    std::strcpy(record.name, "NLOPTIONS");
    record.slots = slots.data();
    for (NloptionsBit bit : bits) {
      const int n = static_cast<int>(bit);
      record.option_bits[n / 8] = static_cast<std::uint8_t>(record.option_bits[n / 8] | (0x80 >> (n % 8)));
    }
  }
  PrintStatement& Set(kestrel::kestrel_options::NloptionsSlot slot, double value) {
    nuv::OptionSlot& s = slots[static_cast<std::size_t>(slot)];
    s.present = 1;
    s.number = value;
    return *this;
  }
};

class EngineTables : public EngineSolve {
 protected:
  EngineTables() {
    nuvhost::StepRecord& step = *session_.current_step();
    if (!step.output) step.output = std::make_shared<nuvhost::OutputDocument>();
    auto& services = nuvhost::ozr::OutputServices::Get();
    nuvhost::ozr::OutputContext* context = services.NewContext(step.output, &step);
    manager_ = services.NewObject(nuvhost::ozr::ObjectKind::Manager, context);
    nuvhost::ozr::LiveObject* group = services.NewObject(nuvhost::ozr::ObjectKind::Group, context);
    group->item.name = "OptimizationDetail";
    context->OpenGroup(group);
  }
  ~EngineTables() override { session_.RunStepCleanup(); }

  nuv::BridgeOutputControl& Control() {
    return *static_cast<nuv::BridgeOutputHolder*>(bridge_.output_holder)->control;
  }

  // Describes and runs `p`; the statement (if any) is applied after the
  // reset and the output-control record is filled as the procedure fills it.
  int Run(SolveTestProblem& p, PrintStatement* statement, const nuv::BridgeParameterName* names = nullptr) {
    const int described = Describe(
        p, nuv::kBridgeTechniqueQuasiNewton, [&](nuv::BridgeOptionsRecord* options) {
          if (statement != nullptr) bridge_.operations->apply_options(&bridge_, options, &statement->record);
          if (names != nullptr) options->parameter_names = names;
          Control().output_manager = manager_->handle();
        });
    if (described != 0) return -100;
    return bridge_.operations->run(&bridge_);
  }

  const std::vector<nuvhost::OutputItem>& Items() { return session_.current_step()->output->items(); }
  const nuvhost::OutputItem* Item(const std::string& name) {
    for (const nuvhost::OutputItem& item : Items()) {
      if (item.name == name) return &item;
    }
    return nullptr;
  }
  static int Column(const nuvhost::OutputItem& item, const std::string& name) {
    for (std::size_t c = 0; c < item.columns.size(); ++c) {
      if (item.columns[c].name == name) return static_cast<int>(c);
    }
    return -1;
  }

  nuvhost::ozr::LiveObject* manager_ = nullptr;
};

TEST_F(EngineTables, PallDeliversEveryTableInTheOpenGroup) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  PrintStatement pall({NloptionsBit::kPall});
  ASSERT_GE(Run(p, &pall), 0);
  for (const char* name :
       {"InputOptions", "ProblemDescription", "LinCon", "ParameterEstimatesStart", "IterStart", "IterHist",
        "IterStop", "ConvergenceStatus", "ParameterEstimatesResults", "Lagrange", "LinConSol", "ProjGrad"}) {
    const nuvhost::OutputItem* item = Item(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_EQ(item->path.size(), 2u) << name;
    EXPECT_EQ(item->path[0], "OptimizationDetail") << name;
    EXPECT_FALSE(item->rows.empty()) << name;
  }
  // The engine keeps every row: nothing deleted, no table of deletions.
  EXPECT_EQ(Item("LinConDel"), nullptr);

  const nuvhost::OutputItem& history = *Item("IterHist");
  EXPECT_EQ(history.rows.size(), static_cast<std::size_t>(problem().evaluation->iteration_count) + 1);
  EXPECT_NEAR(history.rows[0][static_cast<std::size_t>(Column(history, "Objective"))].number, 2.25, 1e-12);

  const nuvhost::OutputItem& lagrange = *Item("Lagrange");
  ASSERT_EQ(lagrange.rows.size(), 1u);
  EXPECT_EQ(lagrange.rows[0][1].text, "Linear IC 1");
  EXPECT_NEAR(lagrange.rows[0][2].number, 2.0 / 9, 1e-6);

  const nuvhost::OutputItem& projected = *Item("ProjGrad");
  EXPECT_EQ(projected.rows.size(), 2u);  // three parameters, one active row
  for (const auto& row : projected.rows) EXPECT_LT(std::fabs(row[1].number), 1e-5);

  const nuvhost::OutputItem& solution = *Item("LinConSol");
  EXPECT_EQ(solution.rows[0][static_cast<std::size_t>(Column(solution, "Status"))].text, "ACT");

  const nuvhost::OutputItem& status = *Item("ConvergenceStatus");
  EXPECT_EQ(status.rows[0][1].integer, 0);
  EXPECT_NE(status.rows[0][0].text.find("GCONV"), std::string::npos);
}

TEST_F(EngineTables, WithoutAPrintRequestTheProcedureNamesTheTables) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  const int code = Describe(p, nuv::kBridgeTechniqueQuasiNewton, [&](nuv::BridgeOptionsRecord*) {
    nuv::BridgeOutputControl& control = Control();
    control.output_manager = manager_->handle();
    control.print_mode = nuv::kBridgePrintModeChosen;
    control.table_names[static_cast<int>(nuv::BridgeTable::kIterHist)] = "IterHist";
    control.table_names[static_cast<int>(nuv::BridgeTable::kConvergenceStatus)] = "ConvergenceStatus";
  });
  ASSERT_EQ(code, 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Items()[0].name, "IterHist");
  EXPECT_EQ(Items()[1].name, "ConvergenceStatus");
}

TEST_F(EngineTables, OutputOffOrNoRequestGivesNoTable) {
  ASSERT_TRUE(entered_);
  SolveTestProblem plain = HockSchittkowski35();
  ASSERT_GE(Run(plain, nullptr), 0);
  EXPECT_TRUE(Items().empty());
  SolveTestProblem off = HockSchittkowski35();
  PrintStatement pall({NloptionsBit::kPall});
  const int code = Describe(off, nuv::kBridgeTechniqueQuasiNewton, [&](nuv::BridgeOptionsRecord* options) {
    bridge_.operations->apply_options(&bridge_, options, &pall.record);
    Control().output_manager = manager_->handle();
    Control().suppress = 1;
    Control().print_mode = nuv::kBridgePrintModeOff;
  });
  ASSERT_EQ(code, 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);
  EXPECT_TRUE(Items().empty());
  Control().suppress = 0;
  Control().print_mode = 0;
}

TEST_F(EngineTables, HistoryParametersCarryTheProcedureNames) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  const char* texts[] = {"alpha", "beta", "gamma"};
  nuv::BridgeParameterName names[3] = {};
  for (int i = 0; i < 3; ++i) {
    names[i].length = static_cast<std::int16_t>(std::strlen(texts[i]));
    names[i].text = texts[i];
  }
  PrintStatement statement({NloptionsBit::kPhistory, NloptionsBit::kPhistparms});
  ASSERT_GE(Run(p, &statement, names), 0);
  const nuvhost::OutputItem* history = Item("IterHist");
  ASSERT_NE(history, nullptr);
  const int gamma = Column(*history, "gamma");
  ASSERT_GE(gamma, 0);
  // The last row holds the last iterate: HS35's solution.
  EXPECT_NEAR(history->rows.back()[static_cast<std::size_t>(gamma)].number, 4.0 / 9, 1e-5);
  const nuvhost::OutputItem* results = Item("ParameterEstimatesResults");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->rows[1][static_cast<std::size_t>(Column(*results, "Parameter"))].text, "beta");
  // PHISTORY is more than PSHORT, less than PLONG.
  EXPECT_EQ(Item("InputOptions"), nullptr);
  EXPECT_NE(Item("IterStart"), nullptr);
}

TEST_F(EngineTables, AHeldBoundIsShownWithItsMultiplier) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = BoundHeld();
  PrintStatement statement({NloptionsBit::kPshort});
  ASSERT_GE(Run(p, &statement), 0);
  const nuvhost::OutputItem* results = Item("ParameterEstimatesResults");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->rows[0][static_cast<std::size_t>(Column(*results, "ActiveBound"))].text, "Lower BC");
  EXPECT_EQ(results->rows[1][static_cast<std::size_t>(Column(*results, "ActiveBound"))].text, "");
  // grad f - mu e1 = 0 at (0, 2): the Lagrangian gradient vanishes.
  const int lag = Column(*results, "GradLag");
  for (const auto& row : results->rows) EXPECT_LT(std::fabs(row[static_cast<std::size_t>(lag)].number), 1e-6);
  const nuvhost::OutputItem* lagrange = Item("Lagrange");
  ASSERT_NE(lagrange, nullptr);
  ASSERT_EQ(lagrange->rows.size(), 1u);
  EXPECT_EQ(lagrange->rows[0][1].text, "Lower BC X1");
  EXPECT_NEAR(lagrange->rows[0][2].number, 2.0, 1e-6);
  EXPECT_EQ(Item("IterHist"), nullptr);  // PSHORT has no history
}

TEST_F(EngineTables, AFixedParameterIsAnEqualityWithItsMultiplier) {
  // x1 held at 1 by equal bounds, f = (x1 + 1)^2 + (x2 - 2)^2: at (1, 2)
  // grad f = (4, 0) = mu e1, so the multiplier is 4 (by hand) and the
  // Lagrangian gradient vanishes; both tables name the same bound.
  ASSERT_TRUE(entered_);
  SolveTestProblem p = BoundHeld();
  p.name = "FixedParameter";
  p.lower = {1, -std::numeric_limits<double>::infinity()};
  p.upper = {1, std::numeric_limits<double>::infinity()};
  p.start = {1, 1};
  p.solution = {1, 2};
  p.optimum = 4;
  PrintStatement statement({NloptionsBit::kPshort});
  ASSERT_GE(Run(p, &statement), 0);
  const nuvhost::OutputItem* results = Item("ParameterEstimatesResults");
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->rows[0][static_cast<std::size_t>(Column(*results, "ActiveBound"))].text, "Equal BC");
  const int lag = Column(*results, "GradLag");
  for (const auto& row : results->rows) EXPECT_LT(std::fabs(row[static_cast<std::size_t>(lag)].number), 1e-6);
  const nuvhost::OutputItem* lagrange = Item("Lagrange");
  ASSERT_NE(lagrange, nullptr);
  ASSERT_EQ(lagrange->rows.size(), 1u);
  EXPECT_EQ(lagrange->rows[0][1].text, "Equal BC X1");
  EXPECT_NEAR(lagrange->rows[0][2].number, 4.0, 1e-6);
}

// (z0 - 3)^2 + (z1 - 0.5)^2 from (1, 1): two parameters the tables show
// through a display map.
SolveTestProblem QuadraticAtThreeAndAHalf(const std::string& name) {
  SolveTestProblem p;
  p.name = name;
  p.n = 2;
  p.start = {1, 1};
  p.objective = [](const double* z) { return (z[0] - 3) * (z[0] - 3) + (z[1] - 0.5) * (z[1] - 0.5); };
  p.gradient = [](const double* z, double* g) {
    g[0] = 2 * (z[0] - 3);
    g[1] = 2 * (z[1] - 0.5);
  };
  return p;
}

// A parameter whose display factor follows another's value (PGARCH's
// constant, in units of the response's scale to the power 2 LAMBDA): the
// engine solves f(z) = (z0 - 3)^2 + (z1 - 0.5)^2, and the user's x0 is
// 2 x 4^x1 z0 (fixed factor 2 replaced by the link, ln 4 per unit of x1,
// so 2 ln 2 as two_log_unit), x1 = z1. By hand: at the start z = (1, 1)
// x0 = 4, g_z = (-4, 1), so df/dx0 = -4 / 4 = -1 and df/dx1 at fixed x0 =
// 1 + (-4) (-ln 4 x0 / 4) = 1 + 4 ln 4; at the solution x0 = 3 x 2 = 6.
TEST_F(EngineTables, ALinkedParameterIsShownThroughItsPower) {
  ASSERT_TRUE(entered_);
  SolveTestProblem p = QuadraticAtThreeAndAHalf("LinkedDisplay");
  p.solution = {3, 0.5};
  const double scales[2] = {2.0, 1.0};
  const nuv::BridgeDisplayLink link{0, 1, std::log(4.0)};
  PrintStatement statement({NloptionsBit::kPlong, NloptionsBit::kPhistparms});
  const int described = Describe(p, nuv::kBridgeTechniqueQuasiNewton, [&](nuv::BridgeOptionsRecord* options) {
    bridge_.operations->apply_options(&bridge_, options, &statement.record);
    options->display_scales = scales;
    options->display_link = &link;
    Control().output_manager = manager_->handle();
  });
  ASSERT_EQ(described, 0);
  ASSERT_GE(bridge_.operations->run(&bridge_), 0);

  const nuvhost::OutputItem* start = Item("ParameterEstimatesStart");
  ASSERT_NE(start, nullptr);
  const auto estimate = static_cast<std::size_t>(Column(*start, "Estimate"));
  const auto gradient = static_cast<std::size_t>(Column(*start, "Gradient"));
  EXPECT_NEAR(start->rows[0][estimate].number, 4.0, 1e-12);
  EXPECT_NEAR(start->rows[1][estimate].number, 1.0, 1e-12);
  EXPECT_NEAR(start->rows[0][gradient].number, -1.0, 1e-12);
  EXPECT_NEAR(start->rows[1][gradient].number, 1.0 + 4.0 * std::log(4.0), 1e-12);

  const nuvhost::OutputItem* results = Item("ParameterEstimatesResults");
  ASSERT_NE(results, nullptr);
  EXPECT_NEAR(results->rows[0][static_cast<std::size_t>(Column(*results, "Estimate"))].number, 6.0, 1e-5);
  const nuvhost::OutputItem* history = Item("IterHist");
  ASSERT_NE(history, nullptr);
  const auto first = static_cast<std::size_t>(Column(*history, "X1"));
  EXPECT_NEAR(history->rows.front()[first].number, 4.0, 1e-12);
  EXPECT_NEAR(history->rows.back()[first].number, 6.0, 1e-5);
}

// The projected gradient in the parameters as the user sees them (x = s z
// for the engine's z, or the linked factor): the engine stops at its start
// (MAXITER=0), where f(z) = (z0 - 3)^2 + (z1 - 0.5)^2 has g_z = (-4, 1) at
// z = (1, 1). By hand: with s = (2, 0.5) and nothing active, Z'g is the
// user's gradient g_z / s = (-2, 2); with the equality row z0 + z1 = 2,
// whose normal in x is (1/2, 2), the one free direction is (2, -1/2) /
// sqrt(4.25) and Z'g = (-4 - 1) / sqrt(4.25); with the link of
// ALinkedParameterIsShownThroughItsPower, (-1, 1 + 4 ln 4). (In the
// engine's z the first two read (-4, 1) and -5 / sqrt(2).)
struct ProjectionCase {
  const char* name;
  std::vector<double> scales;
  bool linked;
  bool equality_row;
  std::vector<double> projected;
};

void PrintTo(const ProjectionCase& c, std::ostream* out) { *out << c.name; }

class EngineProjectedGradient : public EngineTables, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(EngineProjectedGradient, IsInTheUsersUnits) {
  const ProjectionCase& c = GetParam();
  ASSERT_TRUE(entered_);
  SolveTestProblem p = QuadraticAtThreeAndAHalf(c.name);
  if (c.equality_row) {
    p.rows = {{1, 1}};
    p.rhs = {2};
    p.row_equalities = 1;
  }
  p.solution = {1, 1};
  const nuv::BridgeDisplayLink link{0, 1, std::log(4.0)};
  PrintStatement statement({NloptionsBit::kPlong});
  statement.Set(kestrel::kestrel_options::NloptionsSlot::kMaxiter, 0);
  const int described = Describe(p, nuv::kBridgeTechniqueQuasiNewton, [&](nuv::BridgeOptionsRecord* options) {
    bridge_.operations->apply_options(&bridge_, options, &statement.record);
    options->display_scales = c.scales.data();
    options->display_link = c.linked ? &link : nullptr;
    Control().output_manager = manager_->handle();
  });
  ASSERT_EQ(described, 0);
  static_cast<void>(bridge_.operations->run(&bridge_));

  const nuvhost::OutputItem* results = Item("ParameterEstimatesResults");
  ASSERT_NE(results, nullptr);
  // The engine stopped where it started.
  const auto estimate = static_cast<std::size_t>(Column(*results, "Estimate"));
  EXPECT_NEAR(results->rows[1][estimate].number, c.scales[1], 1e-12);
  const nuvhost::OutputItem* projected = Item("ProjGrad");
  ASSERT_NE(projected, nullptr);
  ASSERT_EQ(projected->rows.size(), c.projected.size());
  const auto value = static_cast<std::size_t>(Column(*projected, "ProjGrad"));
  for (std::size_t k = 0; k < c.projected.size(); ++k)
    EXPECT_NEAR(projected->rows[k][value].number, c.projected[k], 1e-9) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Units, EngineProjectedGradient,
    ::testing::Values(ProjectionCase{"Diagonal", {2.0, 0.5}, false, false, {-2.0, 2.0}},
                      ProjectionCase{
                          "DiagonalWithEqualityRow", {2.0, 0.5}, false, true, {-5.0 / std::sqrt(4.25)}},
                      ProjectionCase{"Linked", {2.0, 1.0}, true, false, {-1.0, 1.0 + 4.0 * std::log(4.0)}},
                      ProjectionCase{"Unscaled", {1.0, 1.0}, false, false, {-4.0, 1.0}}),
    [](const ::testing::TestParamInfo<ProjectionCase>& test_case) {
      return std::string(test_case.param.name);
    });

TEST_F(EngineTables, TheOptionsTableShowsTheTechniqueInForce) {
  // TECHNIQUE=TRUREG in the statement, and the procedure puts the engine's
  // quasi-Newton technique in force (as it does under nonlinear
  // constraints, with note 688/30): the options table must not call the
  // trust region used while the problem description names quasi-Newton.
  ASSERT_TRUE(entered_);
  SolveTestProblem p = HockSchittkowski35();
  PrintStatement statement({NloptionsBit::kPall});
  statement.Set(kestrel::kestrel_options::NloptionsSlot::kTechnique,
                static_cast<double>(kestrel::kestrel_options::NloptionsTechnique::kTrureg));
  ASSERT_GE(Run(p, &statement), 0);
  const nuvhost::OutputItem* options = Item("InputOptions");
  ASSERT_NE(options, nullptr);
  bool found = false;
  for (const auto& row : options->rows) {
    if (row[0].text != "TECHNIQUE") continue;
    found = true;
    EXPECT_EQ(row[1].text, "TRUREG");
    EXPECT_EQ(row[2].text, "not used");
  }
  EXPECT_TRUE(found);
  const nuvhost::OutputItem* description = Item("ProblemDescription");
  ASSERT_NE(description, nullptr);
  bool quasi_newton = false;
  for (const auto& row : description->rows) {
    if (row[0].text == "Technique") quasi_newton = row[1].text.find("quasi-Newton") != std::string::npos;
  }
  EXPECT_TRUE(quasi_newton);
}

// The problem description names the engine that solved the problem, and
// the iteration history shows that engine's own quantities: problems with
// bounds alone go to the active-set engine (no barrier, no step length of
// its own), problems with rows to Ipopt's interior point.
struct EngineNameCase {
  std::string name;
  SolveTestProblem (*make)();
  std::string engine;     // the Engine row starts with it
  std::string technique;  // the Technique row starts with it
  bool barrier_column;    // the history shows the barrier parameter
};
void PrintTo(const EngineNameCase& c, std::ostream* os) { *os << c.name; }

class EngineNamedInTheTables : public EngineTables, public ::testing::WithParamInterface<EngineNameCase> {};

TEST_P(EngineNamedInTheTables, DescriptionAndHistoryAreTheEnginesThatRan) {
  ASSERT_TRUE(entered_);
  const EngineNameCase& c = GetParam();
  SolveTestProblem p = c.make();
  PrintStatement statement({NloptionsBit::kPall});
  ASSERT_EQ(Run(p, &statement), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));
  const nuvhost::OutputItem* description = Item("ProblemDescription");
  ASSERT_NE(description, nullptr);
  std::string engine;
  std::string technique;
  for (const auto& row : description->rows) {
    if (row[0].text == "Engine") engine = row[1].text;
    if (row[0].text == "Technique") technique = row[1].text;
  }
  EXPECT_EQ(engine.rfind(c.engine, 0), 0u) << engine;
  EXPECT_EQ(technique.rfind(c.technique, 0), 0u) << technique;
  const nuvhost::OutputItem* history = Item("IterHist");
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(Column(*history, "LogBarrier") >= 0, c.barrier_column);
  ASSERT_GE(Column(*history, "Optimality"), 0);
  EXPECT_FALSE(history->rows.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Problems, EngineNamedInTheTables,
    ::testing::Values(EngineNameCase{"BoundsAlone", &BoundOnlyHeld, "NLopt ", "Active-set", false},
                      EngineNameCase{"WithARow", &HockSchittkowski35, "Ipopt ", "Interior point", true}),
    [](const ::testing::TestParamInfo<EngineNameCase>& case_info) { return case_info.param.name; });

// HS35 with its row -x1 - x2 - 2 x3 >= -3 written times s, right-hand side
// included: the same constraint in other units. The engine must reach the
// published solution (4/3, 7/9, 4/9) whatever s, and everything it shows
// stays in the row as written: the multiplier of s x row is the row's 2/9
// (by hand, grad f = mu a at the solution) divided by s, in the result
// record the procedure reads and in the Lagrange table; grad f - mu (s a)
// vanishes with it; the constraint tables list the written coefficients
// and right-hand side -3 s, the row's value at the solution is -3 s and
// the row is active there.
struct ScaledRowCase {
  const char* name;
  double scale;
  const char* written_row;  // as the constraint tables list it
};
void PrintTo(const ScaledRowCase& c, std::ostream* os) { *os << c.name; }

class EngineScaledRow : public EngineTables, public ::testing::WithParamInterface<ScaledRowCase> {};

TEST_P(EngineScaledRow, SolvesAlikeAndShowsTheRowAsWritten) {
  ASSERT_TRUE(entered_);
  const ScaledRowCase& c = GetParam();
  SolveTestProblem p = HockSchittkowski35();
  for (double& a : p.rows[0]) a *= c.scale;
  p.rhs[0] *= c.scale;
  PrintStatement pall({NloptionsBit::kPall});
  ASSERT_EQ(Run(p, &pall), nuv::BridgeRunCode(nuv::BridgeRunResult::kConverged));

  const std::vector<double> x = Solution();
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], p.solution[j], 1e-6) << j;
  EXPECT_EQ(Active(0), nuv::kBridgeConstraintActive);
  const double multiplier = (2.0 / 9) / c.scale;
  EXPECT_NEAR(RowMultiplier(0), multiplier, 1e-6 * multiplier);
  EXPECT_LT(StationarityResidual(), 1e-6);

  const nuvhost::OutputItem* lagrange = Item("Lagrange");
  ASSERT_NE(lagrange, nullptr);
  ASSERT_EQ(lagrange->rows.size(), 1u);
  EXPECT_EQ(lagrange->rows[0][1].text, "Linear IC 1");
  EXPECT_NEAR(lagrange->rows[0][2].number, multiplier, 1e-6 * multiplier);

  for (const char* name : {"LinCon", "LinConSol"}) {
    const nuvhost::OutputItem* rows = Item(name);
    ASSERT_NE(rows, nullptr) << name;
    ASSERT_EQ(rows->rows.size(), 1u) << name;
    EXPECT_EQ(rows->rows[0][static_cast<std::size_t>(Column(*rows, "Constraint"))].text, c.written_row)
        << name;
    EXPECT_EQ(rows->rows[0][static_cast<std::size_t>(Column(*rows, "Rhs"))].number, -3 * c.scale) << name;
  }
  const nuvhost::OutputItem& solution = *Item("LinConSol");
  const auto& row = solution.rows[0];
  EXPECT_NEAR(row[static_cast<std::size_t>(Column(solution, "Value"))].number, -3 * c.scale, 1e-6 * c.scale);
  EXPECT_LE(std::fabs(row[static_cast<std::size_t>(Column(solution, "Residual"))].number), 1e-6 * c.scale);
  EXPECT_EQ(row[static_cast<std::size_t>(Column(solution, "Status"))].text, "ACT");

  const nuvhost::OutputItem* projected = Item("ProjGrad");
  ASSERT_NE(projected, nullptr);
  EXPECT_EQ(projected->rows.size(), 2u);  // three parameters, one active row
  for (const auto& free : projected->rows) EXPECT_LT(std::fabs(free[1].number), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, EngineScaledRow,
    ::testing::Values(ScaledRowCase{"Times1e_20", 1e-20, "-1e-20 * X1 - 1e-20 * X2 - 2e-20 * X3"},
                      ScaledRowCase{"Times1e_8", 1e-8, "-1e-08 * X1 - 1e-08 * X2 - 2e-08 * X3"},
                      ScaledRowCase{"Times3", 3, "-3 * X1 - 3 * X2 - 6 * X3"},
                      ScaledRowCase{"Times1e8", 1e8, "-100000000 * X1 - 100000000 * X2 - 200000000 * X3"},
                      ScaledRowCase{"Times1e20", 1e20, "-1e+20 * X1 - 1e+20 * X2 - 2e+20 * X3"}),
    [](const ::testing::TestParamInfo<ScaledRowCase>& case_info) {
      return std::string(case_info.param.name);
    });

}  // namespace
