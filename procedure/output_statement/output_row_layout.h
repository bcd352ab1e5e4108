#pragma once
// Where each value of an OUTPUT statement's observation lives in the output
// row buffer that the OUTPUT writer fills, and which OUTPUT options ask for
// which value.
#include <array>
#include <cstdint>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "interface/statements.h"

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

// The computed values in the order their variables are defined. The last
// two (CEV=, CPEV=) exist only after a model with a conditional variance.
inline constexpr std::array<ComputedOutputValue, 20> kComputedOutputValues{{
    {output_slot::kPredicted, 0}, {output_slot::kResidual, 1},   {output_slot::kLcl, 3},
    {output_slot::kUcl, 4},       {output_slot::kConstant, 8},   {output_slot::kLclm, 5},
    {output_slot::kUclm, 6},      {output_slot::kPredictedM, 9}, {output_slot::kResidualM, 10},
    {output_slot::kBlus, 11},     {output_slot::kRecres, 12},    {output_slot::kRecpev, 13},
    {output_slot::kCusum, 14},    {output_slot::kCusumsq, 15},   {output_slot::kCusumub, 16},
    {output_slot::kCusumlb, 17},  {output_slot::kCusumsqub, 18}, {output_slot::kCusumsqlb, 19},
    {output_slot::kCev, 20},      {output_slot::kCpev, 21},
}};
inline constexpr int kVarianceValueCount = 2;  // CEV= and CPEV=, at the end of the list

// Name options counted for the data set's variable count (PARMS= is
// counted by its names).
inline constexpr std::array<int, 23> kCountedNameSlots{
    output_slot::kPredicted, output_slot::kResidual,  output_slot::kLcl,       output_slot::kUcl,
    output_slot::kLclm,      output_slot::kUclm,      output_slot::kConstant,  output_slot::kPredictedM,
    output_slot::kResidualM, output_slot::kSse,       output_slot::kIntercept, output_slot::kCev,
    output_slot::kCpev,      output_slot::kBlus,      output_slot::kRecres,    output_slot::kRecpev,
    output_slot::kCusum,     output_slot::kCusumsq,   output_slot::kCusumub,   output_slot::kCusumlb,
    output_slot::kCusumsqub, output_slot::kCusumsqlb, output_slot::kParms};

// The last fixed element before the TRANSFORM= copies: 21 when some model of
// the step has a conditional variance (GARCH part or HETERO parameters), so
// that CEV= and CPEV= have their places, else 19.
inline constexpr int kLastFixedElement = 19;
inline constexpr int kLastFixedElementWithVariance = 21;
// Elements of a row before PARMS= and TRANSFORM= take theirs (without the
// two conditional-variance elements).
inline constexpr int kBaseRowWidth = 22;

// Elements of the values that follow the fixed ones.
struct OutputTailElements {
  int first_transform;  // element of the first TRANSFORM= variable
  int sse;
  int intercept;
  int first_parameter;  // element of the first PARMS= name
  int width;            // elements the row needs
};

OutputTailElements TailElements(bool step_has_variance, int transform_count, int parameter_count);

// The three extra computations an OUTPUT statement can ask for; each needs
// a utility data set of its own.
struct OutputExtraComputations {
  bool blus = false;           // BLUS=
  bool recursive = false;      // RECRES=, RECPEV=, CUSUM=, CUSUMUB=, CUSUMLB=
  bool cusum_squares = false;  // CUSUMSQ=, CUSUMSQUB=, CUSUMSQLB=
};
OutputExtraComputations ExtraComputationsOf(const nuv::ParsedStatement& output);

}  // namespace kestrel
