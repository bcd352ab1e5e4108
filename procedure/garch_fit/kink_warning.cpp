/*
 * Composes a single warning from the kinks found: the affected parameter names joined by commas,
 * the number of rows on a kink, and the first such row as the example.
 */
#include "procedure/garch_fit/kink_warning.h"

#include "module/host/catalogue_message.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

void WarnEstimatesOnKink(const variance::KinksFound& kinks, std::span<const std::string> names,
                         bool drop_intercept) {
  if (kinks.Empty()) return;
  // The kink positions leave out a dropped intercept, but the names keep its place, so position 0
  // then reads names[1].
  const std::size_t first = drop_intercept && !names.empty() ? 1 : 0;
  std::string list;
  for (const int j : kinks.parameters) {
    const std::size_t at = first + sizes::Index(j);
    if (at >= names.size()) continue;
    if (!list.empty()) list += ", ";
    list += names[at];
  }
  const variance::KinkRow& row = kinks.rows.front();
  const auto message = kinks.use == variance::KinkUse::kScores ? messages::kScoresOnLikelihoodKink
                                                               : messages::kEstimatesOnLikelihoodKink;
  // row.row counts from 0 and is shown from 1.
  IssueMessage(message, static_cast<int>(kinks.rows.size()), static_cast<int>(row.row + 1), row.innovation,
               MessageText{static_cast<int>(list.size()), list.c_str()});
}

}  // namespace kestrel
