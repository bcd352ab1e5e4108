/*
 * Answers where a new output object stands, by the names of the open groups in opening order and
 * the step's BY values, and hands finished items first to the listing and then to the document.
 */
#include "host/output/live_objects.h"

#include <algorithm>

#include "host/output/listing.h"

namespace nuvhost::ozr {

std::vector<std::string> OutputContext::GroupPath() const {
  std::vector<std::string> path;
  path.reserve(open_groups_.size());
  for (const LiveObject* group : open_groups_) path.push_back(group->item.name);
  return path;
}

std::vector<ByValue> OutputContext::CurrentBy() const {
  if (step_ == nullptr) return {};
  return step_->current_by;
}

void OutputContext::CloseGroup(LiveObject* group) {
  open_groups_.erase(std::remove(open_groups_.begin(), open_groups_.end(), group), open_groups_.end());
}

void OutputContext::Deliver(OutputItem item) {
  // The listing must read the item before the move below empties it.
  ShowInListing(item);
  document_->Add(std::move(item));
}

}  // namespace nuvhost::ozr
