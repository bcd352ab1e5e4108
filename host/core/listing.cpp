#include "host/core/listing.h"

#include <iostream>
#include <utility>

#include "host/core/session.h"
#include "host/core/shown_text.h"

namespace nuvhost {

ListingWriter::ListingWriter() : stream_(&std::cout) {
  state_.line_size = kDefaultLineSize;
  state_.lines_left = kDefaultPageLines;
  state_.line_kind = 'd';
}

void ListingWriter::PutText(const std::string& text, int column) {
  if (column > 0 && static_cast<int>(line_.size()) < column - 1) {
    line_.append(static_cast<std::size_t>(column - 1) - line_.size(), ' ');
  }
  line_ += text;
  state_.column = static_cast<int>(line_.size());
}

void ListingWriter::LineEnd(int count) {
  if (line_sink_) {
    line_sink_(line_);
    for (int i = 1; i < count; ++i) line_sink_(std::string());
    line_.clear();
    state_.column = 0;
    return;
  }
  // Values from data (CLASS levels, BY values, text the module prints) may
  // hold control characters: they are shown escaped, never sent to the
  // terminal as they are.
  *stream_ << ShowControls(line_) << '\n';
  for (int i = 1; i < count; ++i) *stream_ << '\n';
  line_.clear();
  state_.column = 0;
  state_.lines_left -= count;
  if (state_.lines_left <= 0) state_.lines_left = kDefaultPageLines;
}

void ListingWriter::Write(const std::string& text) {
  for (char c : text) {
    if (c == '\n') {
      LineEnd(1);
    } else {
      line_ += c;
    }
  }
  state_.column = static_cast<int>(line_.size());
}

void ListingWriter::NewPage() {
  if (!line_.empty()) LineEnd(1);
  if (line_sink_) return;
  *stream_ << '\n';
  state_.lines_left = kDefaultPageLines;
}

void ListingWriter::Flush() {
  if (!line_.empty()) LineEnd(1);
  stream_->flush();
}

void ListingWriter::SetStream(std::ostream* stream) { stream_ = stream != nullptr ? stream : &std::cout; }
std::ostream& ListingWriter::stream() { return *stream_; }

void ListingWriter::SetLineSink(std::function<void(const std::string&)> sink) {
  line_sink_ = std::move(sink);
  state_.lines_left = kPagelessLinesLeft;
}

ListingWriter& Listing() {
  if (Session::HasCurrent()) return Session::Current().listing();
  // Text written with no session (a unit test of a printing routine that
  // sets none up) goes to a writer of its own.
  static ListingWriter without_session;
  return without_session;
}

ListingWriter& PutTarget() {
  if (Session::HasCurrent() && Session::Current().puts_to_log()) return Session::Current().log_lines();
  return Listing();
}

}  // namespace nuvhost
