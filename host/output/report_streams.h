#pragma once
// The JSON and HTML reports asked for on the command line, made as the
// steps deliver their items: each item is written out in each report's
// form when it is delivered and then let go, so the memory a step holds
// does not grow with the number of its items. What a report needs only at
// its end (a step's completion code and log) is known by then; the report
// is assembled after the program from those and the written items.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/output/report_spill.h"

namespace nuvhost {

struct OutputItem;

// Where one step's items lie in the spills, and what the next item's text
// depends on: whether it is the step's first JSON object, and the BY line
// the HTML report showed last.
struct StepSpill {
  std::vector<SpillRange> json;
  std::vector<SpillRange> html;
  std::size_t json_objects = 0;
  std::string html_last_by;
};

class ReportStreams {
 public:
  // An empty path: that report is not asked for.
  ReportStreams(const std::filesystem::path& json_report, const std::filesystem::path& html_report);

  // Writes the item in the form of each report asked for.
  void Take(const OutputItem& item, StepSpill& step);

  // Removes the spills once the reports are made (the session may live
  // on); a report made after it fails.
  void DiscardSpills();

  // Null when that report is not asked for (or its spill was discarded).
  ReportSpill* json() { return json_.get(); }
  ReportSpill* html() { return html_.get(); }

 private:
  std::unique_ptr<ReportSpill> json_;
  std::unique_ptr<ReportSpill> html_;
  std::string text_;  // one item's text, reused
};

}  // namespace nuvhost
