#pragma once
// The HTML report of a run: one self-contained page (no scripts, no
// external files) with every step's warnings and errors and every table,
// note and graph in the order the steps made them. Tables carry the
// listing's formats; graphs are inline SVG.
#include <ostream>
#include <string>

#include "host/core/session.h"
#include "host/output/listing.h"

namespace nuvhost {

struct OutputItem;

void WriteHtml(const Session& session, std::ostream& out);
// One item as the page shows it, after the BY line when the item's BY
// group is not `last_by` (the line shown last in its step, updated);
// nothing for an unpublished table or graph data.
void WriteHtmlItem(std::ostream& out, const OutputItem& item, std::string& last_by);
// False (with the reason) when the file cannot be written.
bool WriteHtml(const Session& session, const std::string& path, std::string* error);

// A text column laid out with spaces, such as the bars of a correlogram: a
// cell with a run of two spaces inside its text. The page shows such a
// column (its heading too, which is its scale) in a monospace font with its
// spacing kept, so it lines up as in the listing.
bool IsTextChartColumn(const ozr::TableGrid& grid, std::size_t column);

}  // namespace nuvhost
