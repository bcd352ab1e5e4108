#include "procedure/output_statement/output_variables.h"

#include <cstring>
#include <span>

#include "kernels/text_routines.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "procedure/output_statement/output_row_layout.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"

namespace kestrel {

namespace {

// Item of the data-set information service that reads the BY information,
// whose first int is the number of variables of the data set.
constexpr int kByInformationItem = 95;
constexpr std::int32_t kNumericLength = 8;

std::span<const std::int32_t> TransformVariables(const nuv::ParsedStatement& output) {
  if (!SlotPresent(output, output_slot::kTransform)) return {};
  const nuv::OptionSlot& slot = Slot(output, output_slot::kTransform);
  if (slot.items == nullptr || slot.list.count <= 0) return {};
  return {static_cast<const std::int32_t*>(slot.items), static_cast<std::size_t>(slot.list.count)};
}

int NameCount(const nuv::ParsedStatement& output, int slot) {
  return SlotPresent(output, slot) ? ListCount(output, slot) : 0;
}

const CountedStringBlock* NameList(const nuv::ParsedStatement& output, int slot) {
  return static_cast<const CountedStringBlock*>(Slot(output, slot).items);
}

// Some MODEL of the step has a conditional variance: a GARCH part or HETERO
// parameters. Then every row keeps places for CEV= and CPEV=.
bool StepHasConditionalVariance(const StepRunState& step_run, const ModelRunState& model_run) {
  return model_run.flags.garch != 0 || step_run.pass.models_with_hetero > 0;
}

// The model before this OUTPUT statement has a GARCH part or HETERO
// parameters (set by the statement pass's final walk).
bool ModelHasConditionalVariance(const ModelRunState& run) {
  return run.flags.model_has_arch != 0 || run.flags.model_has_hetero != 0;
}

class Definitions {
 public:
  Definitions(RunState& run, nuv::Handle handle) : run_(run), handle_(handle) {}

  bool failed() const { return status_ < 0; }

  // A computed numeric variable named by the first name of the option's
  // list, whose value the host takes from the row element.
  void AddComputed(const nuv::ParsedStatement& output, int slot, int element) {
    if (failed() || !SlotPresent(output, slot)) return;
    const char* text = nullptr;
    int length = 0;
    if (CountedStringItem(NameList(output, slot), 0, &text, &length) != 0) return;
    AddNamed(text, length, element);
  }

  void AddNamed(const char* text, int length, int element) {
    if (failed()) return;
    nuv::VariableAttributes description{};
    Check(HostVariableDescInit(&description));
    if (failed()) return;
    description.length = kNumericLength;
    description.type = nuv::kVariableNumeric;
    description.name = text;
    description.name_length = static_cast<std::uint16_t>(length);
    Check(HostOutputVariableAdd(handle_, &description, 0, &run_.output_row[element], 0));
  }

  // A variable that keeps an input variable's name and attributes but takes
  // its value from a row element (a TRANSFORM= variable).
  void AddInputAttributesAt(int number, int element) {
    if (failed()) return;
    nuv::VariableAttributes* attributes = nullptr;
    Check(HostVariableAttributes(run_.input, number, &attributes));
    if (failed()) return;
    nuv::VariableAttributes description = *attributes;
    Check(HostOutputVariableAdd(handle_, &description, 0, &run_.output_row[element], 0));
  }

  // A copy of an input variable whose value comes from the input
  // observation. Numbers that name no variable are passed over.
  void AddInputCopy(int number) {
    if (failed()) return;
    nuv::VariableAttributes* attributes = nullptr;
    if (HostVariableAttributes(run_.input, number, &attributes) != 0) return;
    nuv::VariableAttributes description = *attributes;
    Check(HostOutputVariableAdd(handle_, &description, description.source, nullptr, description.length,
                                run_.input));
  }

  void Check(int status) {
    if (status < 0 && status_ == 0) status_ = status;
  }

 private:
  RunState& run_;
  nuv::Handle handle_;
  int status_ = 0;
};

}  // namespace

OutputDefinitionEntry* OutputEntryAt(StepRunState& run, int index) {
  if (run.output_definitions == nullptr || index < 0) return nullptr;
  return static_cast<OutputDefinitionEntry*>(run.output_definitions) + index;
}

void CountOutputVariables(StepRunState& run, nuv::ParsedStatement* output, std::int32_t* count,
                          std::int32_t* width) {
  std::int32_t names = 0;
  for (int slot : kCountedNameSlots) {
    if (slot == output_slot::kParms) continue;
    if (SlotPresent(*output, slot)) ++names;
  }
  const std::int32_t parameters = NameCount(*output, output_slot::kParms);
  const auto transforms = static_cast<std::int32_t>(TransformVariables(*output).size());
  *count = names + parameters + run.input_variable_count;
  *width = kBaseRowWidth + parameters + transforms;

  const OutputExtraComputations extra = ExtraComputationsOf(*output);
  if (extra.blus) run.output_extra[0] = 1;
  if (extra.recursive) run.output_extra[1] = 1;
  if (extra.cusum_squares) run.output_extra[2] = 1;
}

void DefineOutputVariables(RunState& run, nuv::ParsedStatement* output) {
  OutputDefinitionEntry* entry = OutputEntryAt(run, run.current_output_index);
  const nuv::Handle data_set = Slot(*output, output_slot::kOut).data_set;
  std::int32_t count = 0;
  std::int32_t width = 0;
  CountOutputVariables(run, output, &count, &width);

  nuv::Handle handle = nullptr;
  if (HostOutputVariablesBegin(data_set, count, &handle) < 0) {
    run.step_status = completion::kHostOperation;
    return;
  }
  Definitions definitions(run, handle);

  // Computed values in their fixed order; CEV= and CPEV= only after a model
  // that has a conditional variance.
  const bool with_variance = ModelHasConditionalVariance(run);
  const std::size_t computed = kComputedOutputValues.size() - (with_variance ? 0 : kVarianceValueCount);
  for (std::size_t i = 0; i < computed; ++i) {
    definitions.AddComputed(*output, kComputedOutputValues[i].slot, kComputedOutputValues[i].element);
  }

  const std::span<const std::int32_t> transforms = TransformVariables(*output);
  const int parameters = NameCount(*output, output_slot::kParms);
  const OutputTailElements tail = TailElements(StepHasConditionalVariance(run, run),
                                               static_cast<int>(transforms.size()), parameters);

  nuv::Handle layout = nullptr;
  if (!transforms.empty()) {
    definitions.Check(HostLayoutBegin(run.input, static_cast<int>(transforms.size()), &layout));
    for (std::size_t i = 0; i < transforms.size() && !definitions.failed(); ++i) {
      const int element = tail.first_transform + static_cast<int>(i);
      definitions.AddInputAttributesAt(transforms[i], element);
      if (definitions.failed()) break;
      definitions.Check(HostLayoutAdd(layout, transforms[i],
                                      kTransformLayoutFirstOffset + 8 * static_cast<int>(i), kNumericLength,
                                      kNumericLength));
    }
    if (!definitions.failed()) definitions.Check(HostLayoutEnd(layout));
  }

  definitions.AddComputed(*output, output_slot::kSse, tail.sse);
  definitions.AddComputed(*output, output_slot::kIntercept, tail.intercept);
  if (parameters > 0) {
    const CountedStringBlock* names = NameList(*output, output_slot::kParms);
    const char* text = nullptr;
    int length = 0;
    for (int j = 0; j < parameters && CountedStringItem(names, j, &text, &length) == 0; ++j) {
      definitions.AddNamed(text, length, tail.first_parameter + j);
    }
  }

  // The input variables, but not those a TRANSFORM= variable stands for.
  nuv::ByInformation by{};
  const bool counted = xoinfo(run.input, kByInformationItem, &by) == 0;
  const int variables = counted ? by.variable_count : run.input_variable_count;
  for (int number = 1; number <= variables && !definitions.failed(); ++number) {
    bool transformed = false;
    for (std::int32_t t : transforms) transformed = transformed || t == number;
    if (!transformed) definitions.AddInputCopy(number);
  }

  if (!definitions.failed()) definitions.Check(HostOutputVariablesEnd(handle));
  if (definitions.failed()) {
    run.step_status = completion::kHostOperation;
    handle = nullptr;
  }
  if (entry != nullptr) {
    entry->definitions = handle;
    entry->transform_layout = layout;
  }
}

}  // namespace kestrel
