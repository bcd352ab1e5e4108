#pragma once
// The procedure listing on standard output: the line being built, paging
// state as the module sees it, and whole lines written by the output
// renderer.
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

 private:
  nuv::ListingStateRecord state_{};
  std::string line_;
  std::ostream* stream_;
};

// The current session's listing (host/core/session.h).
ListingWriter& Listing();

inline constexpr int kDefaultLineSize = 132;
inline constexpr int kDefaultPageLines = 60;

}  // namespace nuvhost
