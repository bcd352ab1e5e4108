// The restriction sets of the step (one per MODEL statement, in order) seen
// from the model slots: the current model's set, and the largest numbers of
// RESTRICT and TEST equations over all sets, which size the work arrays.
#include <algorithm>

#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "procedure/statements/restriction_set.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
// Items and the equations chained behind each.
int EquationCount(const RestrictionItem* items, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    for (const RestrictionItem* item = &items[i]; item != nullptr; item = item->next_equation) ++total;
  }
  return total;
}

template <typename Count>
int LargestOverSets(const StepRunState& run, Count count) {
  int largest = 0;
  int visited = 0;
  for (const RestrictionSetNode* link = run.restriction_sets;
       link != nullptr && visited < run.restriction_set_count; link = link->next, ++visited) {
    if (link->set != nullptr) largest = std::max(largest, count(*link->set));
  }
  return largest;
}
}  // namespace

RestrictionSet* GetRestrictionSet(StepRunState& step, std::int32_t model_index) {
  if (ModelSlotAt(step, model_index) == nullptr) return nullptr;
  // From the node last looked up when it is not past the model, else from
  // the head: the models of a group are taken in order.
  RestrictionSetNode* link = step.restriction_sets;
  int at = 0;
  if (step.restriction_cursor_node != nullptr && step.restriction_cursor_index <= model_index) {
    link = step.restriction_cursor_node;
    at = step.restriction_cursor_index;
  }
  for (; at < model_index && link != nullptr; ++at) link = link->next;
  if (link == nullptr) return nullptr;
  step.restriction_cursor_node = link;
  step.restriction_cursor_index = model_index;
  return link->set;
}

int MaxRestrictEquations(const StepRunState& run) {
  return LargestOverSets(
      run, [](const RestrictionSet& set) { return EquationCount(set.restrict_items, set.restrict_count); });
}

int MaxTestEquations(const StepRunState& run) {
  return LargestOverSets(
      run, [](const RestrictionSet& set) { return EquationCount(set.test_items, set.test_count); });
}

ModelRestrictionCounts RestrictionCountsOf(const RestrictionSet* set) {
  ModelRestrictionCounts counts;
  if (set == nullptr) return counts;
  counts.restriction_equations = EquationCount(set->restrict_items, set->restrict_count);
  counts.test_hypotheses = set->test_count;
  for (int i = 0; i < set->test_count; ++i) {
    counts.largest_test_equations = std::max(counts.largest_test_equations,
                                             EquationCount(&set->test_items[i], 1));
  }
  return counts;
}

RestrictionItemCounts ModelRestrictionItemCounts(StepRunState& run) {
  return {MaxRestrictEquations(run), MaxTestEquations(run)};
}

}  // namespace kestrel
