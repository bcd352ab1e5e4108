#pragma once
// The procedure listing on standard output: the line being built, paging
// state as the module sees it, and whole lines written by the output
// renderer.
#include <functional>
#include <iosfwd>
#include <string>

#include "interface/listing.h"

namespace nuvhost {

class ListingWriter {
 public:
  ListingWriter();
  nuv::ListingStateRecord& state() { return state_; }

  // Text at the current position, or from column `column` when positive.
  void PutText(const std::string& text, int column);
  // Ends the current line and adds count - 1 blank lines.
  void LineEnd(int count);
  // Writes formatted text in which '\n' ends lines.
  void Write(const std::string& text);
  void NewPage();
  void Flush();
  // Where the listing goes (standard output unless a test redirects it).
  void SetStream(std::ostream* stream);
  std::ostream& stream();
  // Hands every finished line to `sink` instead of the stream; such a
  // writer has no pages (the lines left never run out).
  void SetLineSink(std::function<void(const std::string&)> sink);

 private:
  nuv::ListingStateRecord state_{};
  std::string line_;
  std::ostream* stream_;
  std::function<void(const std::string&)> line_sink_;
};

// The current session's listing (host/core/session.h).
ListingWriter& Listing();
// Where the module's put-text services write: the listing, or the log's
// line writer while the put-text stream is in the log mode (put_mode::kLog).
ListingWriter& PutTarget();

inline constexpr int kDefaultLineSize = 132;
inline constexpr int kDefaultPageLines = 60;
// The lines left of a writer without pages.
inline constexpr int kPagelessLinesLeft = 1000000;

}  // namespace nuvhost
