#pragma once
// Lag options of MODEL statements turned into sorted lag lists, the run-wide
// unions of lags, and the names of the covariance extension's threads.
#include <cstdint>
#include <vector>

#include "interface/kestrel_options.h"
#include "interface/statements.h"
#include "procedure/run_state/statement_pass_state.h"

namespace kestrel {

struct RunState;

// Sorts a number list ascending and drops repeated values, in place; returns
// the new count.
std::int32_t SortUniqueLags(double* values, std::int32_t count);

// The list slot from the number slot (an order given as one number) when
// the list is absent: the single value d.
void FillLagListFromOrder(nuv::ParsedStatement& statement, kestrel_options::ModelSlot number_slot,
                          kestrel_options::ModelSlot list_slot, LagListStorage& storage);
// The list slot sorted and unique when present; 1..d from the number slot
// when absent and d >= 1.
void NormalizeLagList(nuv::ParsedStatement& statement, kestrel_options::ModelSlot number_slot,
                      kestrel_options::ModelSlot list_slot, LagListStorage& storage);
// Gives the MODEL its AR lag list: NLAG=(list) first, then the lag list of a
// LAGLIST statement, then NLAG=n as 1..n. A lag statement without a list
// leaves the MODEL's own lags alone.
void MergeStatementLags(nuv::ParsedStatement* model, nuv::ParsedStatement* lag_statement,
                        LagListStorage& storage);
void CollectUniqueLags(LagUnion& lag_union, const nuv::ParsedStatement& statement,
                       kestrel_options::ModelSlot list_slot);
void CollectModelLags(LagUnion& ar_union, const nuv::ParsedStatement* model);

// A number list of the MODEL statement as integers, in its order.
std::vector<std::int32_t> ModelLagList(const nuv::ParsedStatement& model, kestrel_options::ModelSlot slot);

// "Voz " and the number up to 999; the digits take the place of the prefix
// from 1000 to 999,999; "Journal" above.
void FormatThreadName(std::int64_t number, char buffer[8]);

}  // namespace kestrel
