#pragma once
// The ARCH table of the fit summary: ARCHTest for the residuals of the
// ordinary-least-squares fit, ARCHTestAR for those of a later fit with
// autoregressive errors. One row per order with the columns of the chosen
// tests: Q and LM with their p-values, Lee-King, Wong-Li.
#include <cstdint>
#include <span>

#include "interface/output_delivery.h"

namespace kestrel {

struct ArchTableInput {
  bool after_ar_fit = false;  // ARCHTestAR
  std::int32_t orders = 0;    // rows: orders 1 .. orders
  // Q(1..m) then LM(1..m) (m = orders) and their p-values; empty without QLM.
  std::span<const double> q_lm_statistics;
  std::span<const double> q_lm_pvalues;
  // Orders 1 .. m; empty when the test was not asked for.
  std::span<const double> lee_king_statistics;
  std::span<const double> lee_king_pvalues;
  std::span<const double> wong_li_statistics;
  std::span<const double> wong_li_pvalues;
};

void WriteArchTestTable(nuv::OutputManager* manager, const ArchTableInput& input);

}  // namespace kestrel
