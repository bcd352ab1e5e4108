/*
 * Builds the OUTEST definition in one pass: the layout's counts are settled first, because the
 * value positions are computed from them, then the variables are declared to the host between a
 * begin and an end call, the step's own columns bound to addresses whose contents change later.
 * The layout goes back with the handle, so that a row writer can find the cell a column reads. A
 * type or label the host refuses, or a list entry without a usable name, becomes a finding and the
 * definition goes on. The status and name helpers refill bound places without moving them.
 */
#include "outputs/outest_definition.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "design/parameter_names.h"
#include "kernels/text_routines.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"
#include "variance/processes/process_registry.h"

namespace kestrel {

// The deleter is defined here, where OutestLayout is complete; outest_buffers.h only declares the
// type, and deleting through an incomplete type with a non-trivial destructor is undefined.
void OutestLayoutRelease::operator()(OutestLayout* layout) const { delete layout; }

namespace {

constexpr int kInfoDataSetType = 21;
constexpr int kInfoDataSetLabel = 22;
constexpr char kDataSetType[] = "EST     ";
constexpr char kDataSetLabel[] = "Parameter Estimates and Statistics";
constexpr std::size_t kLabelBufferSize = 256;
// Room for 256 characters and the terminator.
constexpr int kParameterLabelSize = 257;

constexpr std::int32_t kModelLabelWidth = 32;
constexpr std::int32_t kRowTypeWidth = 8;
constexpr std::int32_t kStatusWidth = 12;
constexpr std::int32_t kMethodWidth = 8;
constexpr std::int32_t kNumericLength = 8;
// Variables beyond the parameter and BY columns: the ten fixed ones.
constexpr std::int32_t kFixedVariables = 10;

constexpr char kInterceptColumn[] = "Intercept";
constexpr char kV6InterceptColumn[] = "Intercep";
constexpr char kInterceptUpper[] = "INTERCEPT";

// The label and value of xoinfo 22: a 16-bit length and the text.
struct DataSetLabelRecord {
  // The text follows the length at offset 2 with no padding, since char needs no alignment; a
  // change of field types would shift what the host reads.
  std::uint16_t length = 0;
  char text[kLabelBufferSize];
};

// The host may keep the option's value as the user wrote it.
bool StartsWithV6(const char* rule) {
  // The tests run left to right, so an empty value stops at its terminator before rule[1] is read.
  // Null counts as not V6.
  return rule != nullptr && (rule[0] == 'V' || rule[0] == 'v') && rule[1] == '6';
}

class OutestDefinitions {
 public:
  OutestDefinitions(double* values, nuv::Handle handle) : values_(values), handle_(handle) {}

  void AddCharacter(const char* name, CatalogueMessage<> label, const char* value, std::int32_t length) {
    nuv::VariableAttributes description = Describe(name);
    description.type = nuv::kVariableCharacter;
    description.length = length;
    SetCatalogueLabel(description, label);
    // The host is handed the address, not the present text, so the buffer must stay in place while
    // rows are written.
    HostOutputVariableAdd(handle_, &description, 0, value, 0);
  }

  void AddNumeric(std::string_view name, CatalogueMessage<> label, const double* value) {
    nuv::VariableAttributes description = Describe(name);
    SetCatalogueLabel(description, label);
    HostOutputVariableAdd(handle_, &description, 0, value, 0);
  }

  // A parameter column: its label is the catalogue text with its name.
  void AddParameter(std::string_view name, std::int32_t position) {
    nuv::VariableAttributes description = Describe(name);
    char text[kParameterLabelSize] = {};
    const int written = FormatCatalogueMessage(text, kParameterLabelSize, messages::kParameter,
                                               MessageText{static_cast<int>(name.size()), name.data()});
    // A negative result is the length of what the buffer holds.
    const int length = written >= 0 ? written : static_cast<int>(strnlen(text, kParameterLabelSize));
    description.label = text;
    // The clamp keeps the 16-bit length inside the buffer: a reported length of 300 becomes 256.
    description.label_length = static_cast<std::uint16_t>(std::clamp(length, 0, kParameterLabelSize - 1));
    HostOutputVariableAdd(handle_, &description, 0, &values_[position], 0);
  }

 private:
  nuv::VariableAttributes Describe(std::string_view name) {
    nuv::VariableAttributes description{};
    HostVariableDescInit(&description);
    // The copy gives the view a terminator for c_str(), and a deque does not move its elements
    // when it grows at the end, so earlier name pointers stay valid; a vector could move short
    // strings.
    names_.emplace_back(name);
    description.name = names_.back().c_str();
    description.name_length = static_cast<std::uint16_t>(names_.back().size());
    description.type = nuv::kVariableNumeric;
    description.length = kNumericLength;
    return description;
  }

  static void SetCatalogueLabel(nuv::VariableAttributes& description, CatalogueMessage<> label) {
    const char* text = nullptr;
    int length = 0;
    // Without a catalogue text the variable is still defined, just with no label set here.
    if (CatalogueMessageText(label, &text, &length) != 0 || text == nullptr) return;
    description.label = text;
    description.label_length = static_cast<std::uint16_t>(std::max(length, 0));
  }

  double* values_;
  nuv::Handle handle_;
  // The host copies what it keeps; the names only need to outlive each call.
  std::deque<std::string> names_;
};

void SetDataSetTypeAndLabel(nuv::Handle data_set, Findings& findings) {
  char type[sizeof kDataSetType] = {};
  std::memcpy(type, kDataSetType, sizeof type);
  if (const int rc = xoinfo(data_set, kInfoDataSetType, type); rc != 0) {
    findings.Add(messages::kOutestTypeNotSet, rc);
  }
  DataSetLabelRecord record;
  // The record's text has no initializer, so it is blanked before the label is copied in; the
  // trimmed length then comes to 34, the label without its padding.
  std::memset(record.text, ' ', sizeof record.text);
  std::memcpy(record.text, kDataSetLabel, std::strlen(kDataSetLabel));
  record.length = static_cast<std::uint16_t>(TrimmedLength(record.text, sizeof record.text));
  if (const int rc = xoinfo(data_set, kInfoDataSetLabel, &record); rc != 0) {
    findings.Add(messages::kOutestLabelNotSet, rc);
  }
}

bool IsInterceptName(const std::string& name) {
  constexpr int kLength = sizeof kInterceptUpper - 1;
  // The host comparison takes one length for both names, so the sizes are matched first; sizeof
  // counts the terminator, hence 9 and not 10.
  return static_cast<int>(name.size()) == kLength &&
         HostCompareNames(name.data(), kInterceptUpper, kLength) == 0;
}

bool SameHostName(const std::string& a, const std::string& b) {
  // Without the size test, X1 and X10 could compare equal over two characters.
  return a.size() == b.size() && HostCompareNames(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

// The variable-list columns; every entry keeps its reserved position, but a
// name seen before shares the earlier column (the host takes one variable of
// each name), so both entries' values land in the same place.
void AddVariableListColumns(const OutestDefinitionInput& input, OutestLayout& layout,
                            OutestDefinitions& definitions, Findings& findings) {
  const std::span<const std::int32_t> numbers = input.variables;
  std::vector<std::string> shown;
  std::vector<std::int32_t> shown_position;
  // Entries start at -1, which the row writer's Set ignores, so one skipped below costs its own
  // values and shifts no other column.
  layout.entry_position.assign(numbers.size(), -1);
  for (std::size_t j = 0; j < numbers.size(); ++j) {
    std::string name;
    // A column left out is never left out silently: its estimates would be
    // missing from the data set without a word.
    if (!input.entry_name || !input.entry_name(numbers[j], name)) {
      findings.Add(messages::kOutestColumnNameNotFound, static_cast<int>(numbers[j]));
      continue;
    }
    // A regressor of this name would clash with the step's own intercept column, which is already
    // defined by now.
    if (IsInterceptName(name)) {
      findings.Add(messages::kOutestColumnNamedAsIntercept,
                   MessageText{static_cast<int>(name.size()), name.c_str()});
      continue;
    }
    // The position comes from the list index, not from the number of columns shown, because the AR
    // and later blocks start after variable_count. Names A, B, A get positions 1, 2, 1; cell 3
    // stays reserved without a column. Cell 0 is the intercept's.
    const auto position = static_cast<std::int32_t>(j) + 1;
    const auto earlier = std::find_if(shown.begin(), shown.end(),
                                      [&name](const std::string& s) { return SameHostName(s, name); });
    if (earlier != shown.end()) {
      layout.entry_position[j] = shown_position[static_cast<std::size_t>(earlier - shown.begin())];
      continue;
    }
    layout.entry_position[j] = position;
    shown.push_back(name);
    shown_position.push_back(position);
    definitions.AddParameter(name, position);
  }
}

void AddByVariables(const OutestDefinitionInput& input, nuv::Handle handle) {
  if (input.by_variables.empty()) return;
  const auto count = static_cast<std::int32_t>(input.by_variables.size());
  if (input.copy_by_variables) {
    HostOutputVariablesCopy(handle, input.input, input.by_variables.data(), count);
    return;
  }
  for (const std::int32_t number : input.by_variables) {
    nuv::VariableAttributes* attributes = nullptr;
    // A variable whose attributes cannot be read is passed over, and the remaining BY variables
    // are still added.
    if (HostVariableAttributes(input.input, number, &attributes) != 0 || attributes == nullptr) {
      continue;
    }
    nuv::VariableAttributes description = *attributes;
    // No cell of the step is bound here: the value address is null, and the variable's source and
    // the input data set are passed instead.
    HostOutputVariableAdd(handle, &description, description.source, nullptr, description.length, input.input);
  }
}

}  // namespace

void WriteOutestStatusText(OutestRowBuffers& rows, OutestStatus status) {
  // Blanked first so that the field is still all blanks if formatting writes nothing.
  std::memset(rows.status_text, ' ', sizeof rows.status_text);
  FormatCatalogueMessage(rows.status_text, kOutestStatusTextSize, OutestStatusText(status));
  const std::size_t used = strnlen(rows.status_text, sizeof rows.status_text);
  // This overwrites the terminator and whatever follows it, since the column shows a fixed number
  // of characters. The buffer is left unterminated, so it must be read by its size.
  std::memset(rows.status_text + used, ' ', sizeof rows.status_text - used);
}

void FillNameBuffer(NameBuffer& buffer, std::string_view text) {
  if (buffer.text == nullptr || buffer.capacity <= 0) return;
  const auto capacity = static_cast<std::size_t>(buffer.capacity);
  // Blanking the whole capacity removes what a longer earlier text left behind: PARM in a buffer
  // of 8 becomes PARM and four blanks, with length 8.
  std::memset(buffer.text, ' ', capacity);
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(buffer.text, text.data(), std::min(capacity, text.size()));
  buffer.length = buffer.capacity;
}

std::vector<OutestLayout::VarianceColumn> UnionVarianceColumns(const VarianceModelForm& form,
                                                               std::span<const std::int32_t> arch_lags,
                                                               std::span<const std::int32_t> garch_lags) {
  std::vector<OutestLayout::VarianceColumn> columns;
  // Without a GARCH part the block is empty, whatever the other flags of the form say.
  if (!form.garch) return columns;
  auto each_arch_lag = [&](int type_code) {
    for (std::int32_t lag : arch_lags) columns.push_back({type_code, lag});
  };
  // The constant shares its type code with the ARCH lags and is told apart by lag 0. The order of
  // these pushes fixes the value positions, as column k reads VariancePosition(k). With ARCH lags
  // 1 and 2, GARCH lag 1 and no process blocks, the columns are lags 0, 1, 2 and then the GARCH
  // lag.
  columns.push_back({kVarianceBaseGarch + kVarianceArchTerm, 0});
  each_arch_lag(kVarianceBaseGarch + kVarianceArchTerm);
  // Each used process's own blocks, in the registry's order.
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    if (form.Uses(process.type) && process.HasSecondSet())
      each_arch_lag(process.name_code_base + kVarianceSecondArch);
  }
  for (std::int32_t lag : garch_lags) columns.push_back({kVarianceBaseGarch + kVarianceGarchTerm, lag});
  for (const variance::VarianceProcess& process : variance::kVarianceProcesses) {
    if (form.Uses(process.type) && process.HasShape())
      columns.push_back({process.name_code_base + kVarianceShapeTerm, 0});
  }
  if (form.arch_in_mean) columns.push_back({kVarianceDelta, 0});
  if (form.student_t) columns.push_back({kVarianceTdfi, 0});
  if (form.startup_estimated) columns.push_back({kVarianceStartup, 0});
  return columns;
}

OutestDefinition DefineOutestVariables(const OutestDefinitionInput& input, Findings& findings) {
  auto layout = std::unique_ptr<OutestLayout, OutestLayoutRelease>(new OutestLayout);
  layout->variable_count = static_cast<std::int32_t>(input.variables.size());
  layout->ar_count = static_cast<std::int32_t>(input.ar_lags.size());
  layout->variance_columns = UnionVarianceColumns(input.variance, input.arch_lags, input.garch_lags);
  layout->variance_count = static_cast<std::int32_t>(layout->variance_columns.size());
  // A negative count would pull the _STDERR_ position back into the blocks before it.
  layout->hetero_count = std::max(input.largest_hetero_parameters, 0);
  layout->covout = input.covout;
  layout->v6_names = StartsWithV6(HostOptionValue("VALIDVARNAME"));
  const OutestLayout& l = *layout;

  const auto by_count = static_cast<std::int32_t>(input.by_variables.size());
  // The count is an upper limit: it includes _LIKLHD_ even when that is not defined, and list
  // entries that end up without a column of their own.
  const std::int32_t count = l.variable_count + by_count + l.ar_count + l.hetero_count + l.variance_count +
                             kFixedVariables + (l.covout ? 1 : 0);
  nuv::Handle handle = nullptr;
  HostOutputVariablesBegin(input.data_set, count, &handle);
  SetDataSetTypeAndLabel(input.data_set, findings);

  OutestDefinitions definitions(input.values, handle);
  OutestRowBuffers& rows = *input.rows;
  definitions.AddCharacter("_MODEL_", messages::kModel, rows.model_label.text, kModelLabelWidth);
  definitions.AddCharacter("_TYPE_", messages::kType, rows.row_type.text, kRowTypeWidth);
  // Every row shows the default status until an estimation replaces it.
  WriteOutestStatusText(rows, OutestStatus::kConverged);
  definitions.AddCharacter("_STATUS_", messages::kStatus, rows.status_text, kStatusWidth);
  // The capacity becomes the column's length now, so the name buffers must be allocated before
  // this call.
  definitions.AddCharacter("_DEPVAR_", messages::kDepvar, rows.dependent_name.text,
                           rows.dependent_name.capacity);
  definitions.AddCharacter("_METHOD_", messages::kMethod, input.method_name, kMethodWidth);
  definitions.AddCharacter("_NAME_", messages::kName, rows.row_name.text, rows.row_name.capacity);

  definitions.AddNumeric("_MSE_", messages::kMeanSquareErrorLabel, &rows.mse);
  definitions.AddNumeric("_SSE_", messages::kErrorSumOfSquaresLabel, &rows.sse);
  if (l.variance_count > 0 || l.hetero_count > 0 || input.method_ml) {
    definitions.AddNumeric("_LIKLHD_", messages::kLikelihood, &rows.log_likelihood);
  }
  // The column comes before the intercept in the data set, but its cell lies after all parameters.
  // With 3 list entries, 1 AR lag, 2 variance columns and 1 HETERO parameter, the cells are 1 to
  // 3, 4, 5 to 6 and 7, and _STDERR_ reads cell 8.
  if (l.covout) definitions.AddNumeric("_STDERR_", messages::kStderr, &input.values[l.StderrPosition()]);
  definitions.AddNumeric(l.v6_names ? kV6InterceptColumn : kInterceptColumn, messages::kIntercept,
                         &input.values[OutestLayout::kInterceptPosition]);

  AddVariableListColumns(input, *layout, definitions, findings);
  for (std::int32_t k = 0; k < l.ar_count; ++k) {
    definitions.AddParameter(ArParameterName(input.ar_lags[static_cast<std::size_t>(k)], false),
                             l.ArPosition(k));
  }
  for (std::int32_t k = 0; k < l.variance_count; ++k) {
    const OutestLayout::VarianceColumn& column = l.variance_columns[static_cast<std::size_t>(k)];
    definitions.AddParameter(VarianceParameterName(column.lag, column.type_code, false),
                             l.VariancePosition(k));
  }
  // HETERO parameters count from 1 when some model has a GARCH part, whose
  // variance constant is then parameter 0.
  const std::int32_t first_hetero = input.variance.garch ? 1 : 0;
  for (std::int32_t j = 0; j < l.hetero_count; ++j) {
    // Only the name is shifted: with a GARCH part the first column is named for parameter 1 but
    // still reads HeteroPosition(0).
    definitions.AddParameter(HeteroParameterName(j + first_hetero, false), l.HeteroPosition(j));
  }
  AddByVariables(input, handle);
  HostOutputVariablesEnd(handle);
  return OutestDefinition{std::move(layout), handle};
}

}  // namespace kestrel
