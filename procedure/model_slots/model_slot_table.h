#pragma once
// One slot per MODEL statement of KESTREL, holding the model's names and
// parameters, and the guarded accessors of the current slot: outside a
// valid current model every accessor gives its "no model" answer, so no
// other code indexes the slots.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "design/effect_levels.h"
#include "interface/statements.h"
#include "procedure/model_names/model_name_table.h"
#include "procedure/model_slots/group_rows.h"
#include "procedure/model_slots/levelized_context.h"

namespace kestrel {

struct StepRunState;

struct ByGroupRunState;
struct RestrictionSet;
struct PackedInverseWorkspace;

// A statement-time design column that no design column stands for (a HETERO
// effect without columns).
inline constexpr std::int32_t kNoDesignColumn = -1;

struct ParameterColumn {
  ModelNameEntry* name = nullptr;
  std::string label;
  std::int32_t effect = 0;            // index in the combined design
  std::int32_t column = 0;            // column within the effect, in the current group design
  std::int32_t statement_column = 0;  // column of the combined design at statement time
  std::int32_t design_column = 0;     // column of the current group design
  // Place of the parameter's value in a model row: regressors in parameter
  // order, then the HETERO parameters that share no regressor's column; a
  // HETERO parameter on a regressor's column reads the regressor's place.
  std::int32_t row_position = 0;
  std::uint8_t status = 0;  // 0 in use, 1 kept out of the value order, 2 absent in the BY group
  std::uint8_t intercept = 0;
  // The name shown in tables: the entry's text, else the label.
  const std::string& ShownName() const { return name != nullptr ? name->text : label; }
};

struct HeteroPart {
  bool present = false;
  nuv::ParsedStatement* statement = nullptr;
  // The HETERO statement's effects as resolved (never levelized: its
  // effects join the model's combined design); null under XBETA.
  DesignDescription* design = nullptr;
  // Each parameter keeps its statement-time column (statement_column), from
  // which every BY group maps it again: no separate copies are needed.
  std::vector<ParameterColumn> parameters;
  std::vector<ModelNameEntry*> effect_names;
  // HETERO parameters with a row place of their own (after the regressors).
  std::int32_t own_columns = 0;
  std::uint8_t xbeta = 0;
  std::uint8_t noconst = 0;
};

struct ModelStatementSlot {
  nuv::ParsedStatement* model = nullptr;
  // The MODEL statement's effects as resolved.
  DesignDescription* model_design = nullptr;
  // The combined design: the MODEL effects, then the effects only the
  // HETERO statement names, levelized over the whole data set (its columns
  // name the regressor and HETERO parameters); the unlevelized copy each BY
  // group levelizes again; and the design of the current BY group.
  DesignDescription* statement_design = nullptr;
  DesignDescription* pristine_design = nullptr;
  DesignDescription* group_design = nullptr;
  // What the statement-time levelization left in the design context for
  // the statement design (from the run allocator, as the design).
  LevelizedContextParts statement_context{};
  // The CLASS levels of every row the statement-time levelization's
  // combination pass found (kept without BY variables, where the one group
  // reads the same rows): the group's first pass takes them instead of
  // looking the formatted values up again.
  RowLevelRecord statement_levels;
  ResponseRecord response{};
  std::int32_t response_number = 0;
  ModelGroupRows rows;
  ModelNameTable names;
  std::vector<ModelNameEntry*> response_names;
  std::vector<ModelNameEntry*> model_names;
  std::vector<ModelNameEntry*> effect_names;
  std::vector<ParameterColumn> parameters;  // mapped per BY group from their statement_column
  std::vector<std::int32_t> column_map;
  // Packed-inverse workspaces of order regressors + 1 and (with a HETERO
  // statement) HETERO parameters + 1, from the run allocator.
  PackedInverseWorkspace* regressor_inverse = nullptr;
  PackedInverseWorkspace* hetero_inverse = nullptr;
  std::uint8_t noint = 0;
  HeteroPart hetero;
};

// The slots of a step; the run state points at it while the step runs.
struct ModelSlotTable {
  std::vector<ModelStatementSlot> slots;
  std::int32_t hetero_statement_count = 0;
  // The step has an EFFECT statement (without one every design's table of
  // constructed effects is empty, and is not built per model).
  bool effect_statements = false;
  RunNameNumbers numbers;
  ModelDataSource statement_source{};
  ModelDataSource group_source{};
};

// Hands the table to the run state, which owns it for the step; returns it.
ModelSlotTable* InstallModelSlots(StepRunState& run, std::unique_ptr<ModelSlotTable> table);
// The slots of the step (0 before the table is installed).
std::int32_t ModelSlotCount(const StepRunState& run);

// The slot of the MODEL statement at `model_index` (the BY group's current
// model index), or null outside 0 .. count-1: the one guarded way into the
// table, which the step owns.
ModelStatementSlot* ModelSlotAt(StepRunState& step, std::int32_t model_index);
const ModelStatementSlot* ModelSlotAt(const StepRunState& step, std::int32_t model_index);

// What a model's slot says of the model. A routine that reads the current
// model takes its slot; the caller, which reaches it through ModelSlotAt,
// gives the "no model" answer where there is none.
// HETERO parameters; 0 without a HETERO statement.
int CountHeteroVariables(const ModelStatementSlot& slot);
// The response is named by the second or a later HETERO effect.
bool ResponseAmongHeteroVariables(const ModelStatementSlot& slot);
// The first response, or null.
ModelNameEntry* GetDependentVariable(const ModelStatementSlot& slot);
// Regressor parameters in use plus the response; 1 or 0 (response or not)
// when the model has no regressor parameter.
int CountKeptModelColumns(const ModelStatementSlot& slot);
// k = -1: the response; else the k-th regressor parameter in use.
bool GetKeptRegressorName(const ModelStatementSlot& slot, int k, std::string& name);
// The values of a model row before its response: the regressor parameters
// plus the HETERO parameters on a column no regressor parameter has (a
// HETERO variable that is also a regressor shares the regressor's column).
int CountDistinctColumns(const ModelStatementSlot& slot);
// The longest name over all models (responses and parameters in use), at
// least 12.
int MeasureSlotNameWidth(const StepRunState& step);

// The regressor parameter on the same statement-time design column as the
// HETERO parameter, or -1.
int SharedRegressor(const ModelStatementSlot& slot, const ParameterColumn& hetero);
// Gives every parameter its place in the model rows (see row_position) and
// counts the HETERO parameters with a place of their own.
void AssignRowPositions(ModelStatementSlot& slot);
// The HETERO statements of the step (0 before the slots are made).
int CountHeteroStatements(const StepRunState& run);

// The name of the given run-wide number: first among the responses of all
// models, then model by model among the regressor and HETERO parameters;
// 0 with the name's text, 1 when no name has the number.
int FindVariableByNumber(StepRunState& run, std::int32_t run_number, std::string& name);

// The restriction set of the model at `model_index` (the sets follow the
// MODEL statements), or null; the largest RESTRICT and TEST equation counts
// over all sets, each item counted with the equations chained behind it.
RestrictionSet* GetRestrictionSet(StepRunState& step, std::int32_t model_index);
int MaxRestrictEquations(const StepRunState& run);
int MaxTestEquations(const StepRunState& run);

// What a model's RESTRICT and TEST statements ask for: its restriction
// equations, its TEST hypotheses and the most equations of one hypothesis
// (all 0 without a set).
struct ModelRestrictionCounts {
  int restriction_equations = 0;
  int test_hypotheses = 0;
  int largest_test_equations = 0;
};
ModelRestrictionCounts RestrictionCountsOf(const RestrictionSet* set);

// The parameter name matching the text among the first `count` names, or
// the not-found text; null for a null name.
const std::string* FindParameterName(const std::vector<std::string>& parameter_names, const std::string* name,
                                     int count);

}  // namespace kestrel
