#pragma once
// The text listing of output objects: each object is written to the host's
// procedure listing (host/core/listing.h) as it is published.
#include <string>
#include <vector>

#include "host/output/output_document.h"

namespace nuvhost::ozr {

// A table's title, headers and cells as the listing formats them.
struct TableGrid {
  std::string title;
  std::string subtitle;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> text;  // per column: text (left-aligned) or numbers
};
TableGrid FormatTable(const OutputItem& item);

// The lines of one object as the listing shows it (no BY line).
std::string RenderItem(const OutputItem& item);
// Shows an item in the listing, after a BY line when its BY values differ
// from those of the item shown before.
void ShowInListing(const OutputItem& item);

}  // namespace nuvhost::ozr
