// The put-text stream's log mode: while it is set, the listing services the
// module calls write whole lines to the log with a listing state of their
// own; the listing, its current line and its paging are untouched.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "interface/listing.h"
#include "interface/service_slots.h"
#include "tests/support/test_host.h"

namespace {

template <typename Slot>
typename Slot::Fn PutRoutine(nuvhost::HostInstance& host) {
  return reinterpret_cast<typename Slot::Fn>(host.host_object()->service_root[Slot::kTable][Slot::kEntry]);
}

class PutTextLogMode : public ::testing::Test {
 protected:
  PutTextLogMode() { nuvhost::Listing().SetStream(&listing_); }
  ~PutTextLogMode() override {
    nuvhost::Listing().Flush();
    nuvhost::Listing().SetStream(nullptr);
  }
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& entry : test_host.session.current_step()->log) texts.push_back(entry.text);
    return texts;
  }
  std::string ListingText() {
    nuvhost::Listing().Flush();
    return listing_.str();
  }

  testing_support::TestHost test_host;
  nuvhost::HostInstance& host() { return *test_host.host; }
  std::ostringstream listing_;
};

TEST_F(PutTextLogMode, LinesGoToTheLogAndTheListingKeepsItsLineAndPaging) {
  auto set_mode = PutRoutine<nuv::svc::PutSetMode>(host());
  auto put = PutRoutine<nuv::svc::PutText>(host());
  auto line_end = PutRoutine<nuv::svc::PutLineEnd>(host());
  auto skip = PutRoutine<nuv::svc::ListingSkipLines>(host());
  auto new_page = PutRoutine<nuv::svc::ListingNewPage>(host());
  auto state_of = PutRoutine<nuv::svc::ListingState>(host());

  put(nullptr, "listing ", -1, 0);  // a line the listing has begun
  auto* listing_state = static_cast<nuv::ListingStateRecord*>(state_of(nullptr, nullptr));
  const int lines_left = listing_state->lines_left;

  set_mode(nullptr, nuv::put_mode::kLog);
  auto* log_state = static_cast<nuv::ListingStateRecord*>(state_of(nullptr, nullptr));
  EXPECT_NE(log_state, listing_state);
  EXPECT_EQ(log_state->line_size, listing_state->line_size);
  put(nullptr, "X", 1, 3);  // at column 3
  line_end(nullptr, 1);
  put(nullptr, "1.5  2.5", -1, 0);
  skip(2);            // the line, then one blank line
  new_page(nullptr);  // no page in the log: nothing to write
  put(nullptr, "unfinished", -1, 0);
  set_mode(nullptr, 0);  // leaving the mode ends the unfinished line

  put(nullptr, "again", -1, 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"  X", "1.5  2.5", "", "unfinished"}));
  EXPECT_EQ(ListingText(), "listing again\n");
  EXPECT_EQ(listing_state->lines_left, lines_left - 1);  // only the listing's own line
  EXPECT_EQ(static_cast<nuv::ListingStateRecord*>(state_of(nullptr, nullptr)), listing_state);
}

TEST_F(PutTextLogMode, AnyOtherModeWritesToTheListing) {
  auto set_mode = PutRoutine<nuv::svc::PutSetMode>(host());
  auto put = PutRoutine<nuv::svc::PutText>(host());
  auto line_end = PutRoutine<nuv::svc::PutLineEnd>(host());
  for (const int mode : {-2, -1, 0}) {
    set_mode(nullptr, mode);
    put(nullptr, "row", -1, 0);
    line_end(nullptr, 1);
  }
  EXPECT_EQ(ListingText(), "row\nrow\nrow\n");
  EXPECT_TRUE(LogTexts().empty());
}

}  // namespace
