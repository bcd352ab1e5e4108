/*
 * Builds the options record of a utility file and moves an observation reader on by one row. The
 * element's kPipeHostRun flag picks the route: a host step that leaves the row in next_row, or the
 * element's own read_next routine, which leaves it in reader->row. On both routes the row ends up
 * in current_row, and a null there means false.
 */
#include "module/host/data_sets.h"

#include <cstring>

namespace kestrel {

namespace {
constexpr std::uint32_t kUtilityFileFlags = 0x84000008u;
constexpr int kReadingSide = 1;
}  // namespace

nuv::UtilityFileOptions UtilityFileOptionsRecord() {
  nuv::UtilityFileOptions options{};
  std::memset(options.blanks0, ' ', sizeof options.blanks0);
  std::memset(options.blanks34, ' ', sizeof options.blanks34);
  std::memcpy(options.name, "UTILITY ", sizeof options.name);
  options.flags = kUtilityFileFlags;
  options.one = 1;
  return options;
}

bool ReadNextRow(nuv::ObservationReader* reader, bool counting) {
  nuv::PipeElement* element = reader->element;
  if (element == nullptr) return false;
  if ((element->flags & nuv::kPipeHostRun) != 0) {
    HostPipeStep(reader);
    element->current_row = element->next_row;
    if (element->current_row != nullptr && counting) ++element->rows_counted;
    return element->current_row != nullptr;
  }
  reader->request = nuv::kRequestNextRow;
  if (counting) reader->flags |= nuv::kReaderCountRows;
  element->status = element->routines->read_next(reader);
  if (element->status != 0 || (element->flags & nuv::kPipeEnd) != 0) {
    // A plain end arrives with status 0 and kPipeEnd set, so the host hears of it as well as of
    // errors.
    if (counting) HostPipeStatus(reader, element->status, kReadingSide);
    element->current_row = nullptr;
    return false;
  }
  if (counting) ++element->rows_counted;
  element->current_row = reader->row;
  return element->current_row != nullptr;
}

}  // namespace kestrel
