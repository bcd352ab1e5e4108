#pragma once
// Where each value of an OUTPUT statement's observation lives in the output
// row buffer that the OUTPUT writer fills, and which OUTPUT options ask for
// which value.
#include <array>
#include <cstdint>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "interface/statements.h"
#include "outputs/output_pass.h"

namespace kestrel {

// OUTPUT option slots as the row layout tables hold them (ints), named by
// the grammar. MERLIN's OUTPUT options are a subset with the same numbers.
namespace output_slot {
inline constexpr int kOut = OptionNumber(kestrel_options::OutputSlot::kOut);
inline constexpr int kPredicted = OptionNumber(kestrel_options::OutputSlot::kPredicted);
inline constexpr int kResidual = OptionNumber(kestrel_options::OutputSlot::kResidual);
inline constexpr int kTransform = OptionNumber(kestrel_options::OutputSlot::kTransform);
inline constexpr int kLcl = OptionNumber(kestrel_options::OutputSlot::kLcl);
inline constexpr int kUcl = OptionNumber(kestrel_options::OutputSlot::kUcl);
inline constexpr int kLclm = OptionNumber(kestrel_options::OutputSlot::kLclm);
inline constexpr int kUclm = OptionNumber(kestrel_options::OutputSlot::kUclm);
inline constexpr int kConstant = OptionNumber(kestrel_options::OutputSlot::kConstant);
inline constexpr int kPredictedM = OptionNumber(kestrel_options::OutputSlot::kPredictedm);
inline constexpr int kResidualM = OptionNumber(kestrel_options::OutputSlot::kResidualm);
inline constexpr int kSse = OptionNumber(kestrel_options::OutputSlot::kSse);
inline constexpr int kIntercept = OptionNumber(kestrel_options::OutputSlot::kIntercept);
inline constexpr int kParms = OptionNumber(kestrel_options::OutputSlot::kParms);
inline constexpr int kCev = OptionNumber(kestrel_options::OutputSlot::kCev);
inline constexpr int kCpev = OptionNumber(kestrel_options::OutputSlot::kCpev);
inline constexpr int kBlus = OptionNumber(kestrel_options::OutputSlot::kBlus);
inline constexpr int kRecres = OptionNumber(kestrel_options::OutputSlot::kRecres);
inline constexpr int kRecpev = OptionNumber(kestrel_options::OutputSlot::kRecpev);
inline constexpr int kCusum = OptionNumber(kestrel_options::OutputSlot::kCusum);
inline constexpr int kCusumsq = OptionNumber(kestrel_options::OutputSlot::kCusumsq);
inline constexpr int kCusumub = OptionNumber(kestrel_options::OutputSlot::kCusumub);
inline constexpr int kCusumlb = OptionNumber(kestrel_options::OutputSlot::kCusumlb);
inline constexpr int kCusumsqub = OptionNumber(kestrel_options::OutputSlot::kCusumsqub);
inline constexpr int kCusumsqlb = OptionNumber(kestrel_options::OutputSlot::kCusumsqlb);
static_assert(kPredictedM == OptionNumber(merlin_options::OutputSlot::kPredictedm) &&
              kTransform == OptionNumber(merlin_options::OutputSlot::kTransform) &&
              kOut == OptionNumber(merlin_options::OutputSlot::kOut));
}  // namespace output_slot

// A computed value: the option naming its variable and its row element.
struct ComputedOutputValue {
  int slot;
  int element;
};

// The computed values in the order their variables are defined, each at its
// element of the pass's row (output_element). The last two (CEV=, CPEV=)
// exist only after a model with a conditional variance.
inline constexpr std::array<ComputedOutputValue, 20> kComputedOutputValues{{
    {output_slot::kPredicted, output_element::kPredicted},
    {output_slot::kResidual, output_element::kResidual},
    {output_slot::kLcl, output_element::kLcl},
    {output_slot::kUcl, output_element::kUcl},
    {output_slot::kConstant, output_element::kConstant},
    {output_slot::kLclm, output_element::kLclm},
    {output_slot::kUclm, output_element::kUclm},
    {output_slot::kPredictedM, output_element::kPredictedM},
    {output_slot::kResidualM, output_element::kResidualM},
    {output_slot::kBlus, output_element::kBlus},
    {output_slot::kRecres, output_element::kRecres},
    {output_slot::kRecpev, output_element::kRecpev},
    {output_slot::kCusum, output_element::kCusum},
    {output_slot::kCusumsq, output_element::kCusumsq},
    {output_slot::kCusumub, output_element::kCusumub},
    {output_slot::kCusumlb, output_element::kCusumlb},
    {output_slot::kCusumsqub, output_element::kCusumsqub},
    {output_slot::kCusumsqlb, output_element::kCusumsqlb},
    {output_slot::kCev, output_element::kCev},
    {output_slot::kCpev, output_element::kCpev},
}};
// CEV= and CPEV=, at the end of the list.
inline constexpr int kVarianceValueCount = output_element::kLastFixedWithVariance -
                                           output_element::kLastFixed;

// The list holds each element once; the conditional-variance values come
// last and alone lie past the last fixed element.
constexpr bool ComputedOutputValuesWellFormed() {
  const int count = static_cast<int>(kComputedOutputValues.size());
  for (int i = 0; i < count; ++i) {
    const int element = kComputedOutputValues[i].element;
    const bool variance = i >= count - kVarianceValueCount;
    if (element < 0 || (element > output_element::kLastFixed) != variance) return false;
    if (element > output_element::kLastFixedWithVariance) return false;
    for (int j = 0; j < i; ++j) {
      if (kComputedOutputValues[j].element == element) return false;
    }
  }
  return kComputedOutputValues[count - 2].element == output_element::kCev &&
         kComputedOutputValues[count - 1].element == output_element::kCpev;
}
static_assert(ComputedOutputValuesWellFormed());

// Name options counted for the data set's variable count (PARMS= is
// counted by its names).
inline constexpr std::array<int, 23> kCountedNameSlots{
    output_slot::kPredicted, output_slot::kResidual,  output_slot::kLcl,       output_slot::kUcl,
    output_slot::kLclm,      output_slot::kUclm,      output_slot::kConstant,  output_slot::kPredictedM,
    output_slot::kResidualM, output_slot::kSse,       output_slot::kIntercept, output_slot::kCev,
    output_slot::kCpev,      output_slot::kBlus,      output_slot::kRecres,    output_slot::kRecpev,
    output_slot::kCusum,     output_slot::kCusumsq,   output_slot::kCusumub,   output_slot::kCusumlb,
    output_slot::kCusumsqub, output_slot::kCusumsqlb, output_slot::kParms};

// The last fixed element before the TRANSFORM= copies: CPEV='s when some
// model of the step has a conditional variance (GARCH part or HETERO
// parameters), so that CEV= and CPEV= have their places, else the last test
// series'.
inline constexpr int kLastFixedElement = output_element::kLastFixed;
inline constexpr int kLastFixedElementWithVariance = output_element::kLastFixedWithVariance;

// Elements of the values that follow the fixed ones.
struct OutputTailElements {
  int first_transform;  // element of the first TRANSFORM= variable
  int sse;
  int intercept;
  int first_parameter;  // element of the first PARMS= name
  int width;            // elements the row needs
};

constexpr OutputTailElements TailElements(bool step_has_variance, int transform_count, int parameter_count) {
  int b = step_has_variance ? kLastFixedElementWithVariance : kLastFixedElement;
  OutputTailElements tail{};
  tail.first_transform = b + 1;
  b += transform_count;
  tail.sse = b + 1;
  tail.intercept = b + 2;
  b += 3;
  tail.first_parameter = b;
  tail.width = b + parameter_count;
  return tail;
}

// Elements of a row before PARMS= and TRANSFORM= take theirs (without the
// two conditional-variance elements): the fixed ones, SSE= and INTERCEPT=.
inline constexpr int kBaseRowWidth = TailElements(false, 0, 0).width;

// The three extra computations an OUTPUT statement can ask for; each needs
// a utility data set of its own.
struct OutputExtraComputations {
  bool blus = false;           // BLUS=
  bool recursive = false;      // RECRES=, RECPEV=, CUSUM=, CUSUMUB=, CUSUMLB=
  bool cusum_squares = false;  // CUSUMSQ=, CUSUMSQUB=, CUSUMSQLB=
};
OutputExtraComputations ExtraComputationsOf(const nuv::ParsedStatement& output);

}  // namespace kestrel
