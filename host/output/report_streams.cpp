/*
 * Turns each delivered item into JSON and HTML text and appends it to the spill of each report
 * that was asked for. The spills are shared by the steps, while the ranges and the state that
 * links one item to the next are kept in the caller's StepSpill. The two reports are independent:
 * a failed spill stops only its own report.
 */
#include "host/output/report_streams.h"

#include <sstream>

#include "host/output/html_report.h"
#include "host/output/json_writer.h"
#include "host/output/output_document.h"

namespace nuvhost {

ReportStreams::ReportStreams(const std::filesystem::path& json_report,
                             const std::filesystem::path& html_report) {
  if (!json_report.empty()) json_ = std::make_unique<ReportSpill>(json_report);
  if (!html_report.empty()) html_ = std::make_unique<ReportSpill>(html_report);
}

void ReportStreams::DiscardSpills() {
  json_.reset();
  html_.reset();
}

void ReportStreams::Take(const OutputItem& item, StepSpill& step) {
  if (json_ && !json_->failed()) {
    // The objects of a step are one array: commas between them.
    text_.clear();
    // The comma goes before every object but the step's first, so the ranges read back in order as
    // "A,B,C" with none left over at the end. The caller must pass the same StepSpill for all
    // items of a step.
    if (step.json_objects > 0) text_.push_back(',');
    text_ += JsonObjectText(item);
    json_->Append(text_, step.json);
    ++step.json_objects;
  }
  if (html_ && !html_->failed()) {
    std::ostringstream text;
    WriteHtmlItem(text, item, step.html_last_by);
    // The view points into the local stream; Append has copied or written the bytes by the time it
    // returns.
    html_->Append(text.view(), step.html);
  }
}

}  // namespace nuvhost
