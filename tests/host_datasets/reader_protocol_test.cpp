// Reading an input data set through the module's own call stubs: BY
// information, variable attributes, the counting read protocol, row values,
// read layouts and the second reader service.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/datasets/data_set_api.h"
#include "interface/missing_values.h"
#include "module/host/data_sets.h"
#include "test_support.h"

namespace nuvhost::testing {
namespace {

// Opens a small comma-separated file as an input data set grouped by Region, then drives it
// through the module's call stubs and checks rows, values, status codes and log lines. The tests
// share one position in the data: the handle is also the address of the pipe element, so a step
// made through the reader block is seen by calls that take the handle. A group has to be made
// current before rows can be read, and a row read before its values are fetched. Layouts add a
// second route, copying the current row or a block of rows into records at chosen offsets.
class ReaderProtocol : public DataSetTest {
 protected:
  // The base set-up has to come first, because it makes the session current, points WORK at the
  // temporary directory and installs the services that opening "obs" relies on. A failed ASSERT
  // here keeps the test body from running, so the bodies can use data_ without checking it.
  void SetUp() override {
    DataSetTest::SetUp();
    WriteText(Work("obs.csv"),
              "Region,Sales,Units,Note\n"
              "east,1.25,3,\"a,b\"\n"
              "east,.,4,x\n"
              "west,-0.5,.C,longer text\n");
    const DataSetResult opened = OpenInputDataSet("obs");
    ASSERT_TRUE(opened.ok()) << opened.outcome.message;
    data_ = opened.handle;
    // The BY name is given in lower case while the file's header says Region, so this also relies
    // on names matching whatever their case. The rows form two groups: east with two rows and west
    // with one.
    const ByVariable by[] = {{"region"}};
    ASSERT_TRUE(SetByVariables(data_, by, false).ok());
    // The reader block points at the same element the handle names, so group moves and rewinds
    // made through data_ decide which row reader_ gives next.
    reader_.element = static_cast<nuv::PipeElement*>(data_);
  }

  nuv::Handle data_ = nullptr;
  nuv::ObservationReader reader_{};
};

// Asks for the same facts by several routes and expects them to agree: the BY service and xoinfo
// 95 both report 4 variables, as does xoinfo 2, and stepping through the attributes until a number
// is refused counts 4 as well.
TEST_F(ReaderProtocol, ByInformationAndVariableAttributes) {
  nuv::ByInformation info{};
  ASSERT_EQ(kestrel::HostDataSetByGroups(data_, &info, 0), 0);
  EXPECT_EQ(info.variable_count, 4);  // the number of input variables
  EXPECT_EQ(info.by_count, 1);        // the number of BY variables
  ASSERT_NE(info.numbers, nullptr);
  // Variables are numbered from 1 in file order, so the BY variable Region is number 1.
  EXPECT_EQ(info.numbers[0], 1);
  nuv::ByInformation info95{};
  ASSERT_EQ(kestrel::xoinfo(data_, 95, &info95), 0);
  EXPECT_EQ(info95.variable_count, 4);
  std::int32_t variables = 0;
  ASSERT_EQ(kestrel::xoinfo(data_, 2, &variables), 0);
  EXPECT_EQ(variables, 4);
  std::int64_t observations = 0;
  ASSERT_EQ(kestrel::xoinfo(data_, 3, &observations), 0);
  EXPECT_EQ(observations, 3);
  // An item number the service does not know gives a negative status and an error line with the
  // item and the data set's name in upper case.
  EXPECT_LT(kestrel::xoinfo(data_, 77, &observations), 0);
  EXPECT_TRUE(Logged(LogLevel::Error, {"item 77", "WORK.OBS"}));

  // Counting variables the way the statement pass does.
  struct Expected {
    const char* name;
    std::uint8_t type;
    std::int32_t length;
  };
  // A character variable is as long as the longest value in its column: 4 for "east" and "west",
  // 11 for "longer text". Numeric variables are 8 bytes whatever the text in the file looked like.
  const Expected expected[] = {{"Region", nuv::kVariableCharacter, 4},
                               {"Sales", nuv::kVariableNumeric, 8},
                               {"Units", nuv::kVariableNumeric, 8},
                               {"Note", nuv::kVariableCharacter, 11}};
  int counted = 0;
  // The loop has no upper bound of its own. It ends when number 5 gives the no-such-variable
  // status, which is therefore an ordinary answer here and is tested before the check for 0.
  for (int number = 1;; ++number) {
    nuv::VariableAttributes* attributes = nullptr;
    const int status = kestrel::HostVariableAttributes(data_, number, &attributes);
    if (kestrel::IsNoSuchVariable(status)) break;
    ASSERT_EQ(status, 0);
    const Expected& e = expected[counted++];
    // The name is read by its given length, so the check does not depend on a terminator after it.
    EXPECT_EQ(std::string(attributes->name, attributes->name_length), e.name);
    EXPECT_EQ(attributes->name_length, std::strlen(e.name));
    EXPECT_EQ(attributes->type, e.type);
    EXPECT_EQ(attributes->length, e.length);
    EXPECT_EQ(attributes->number, number);
    EXPECT_EQ(attributes->source, number);
  }
  EXPECT_EQ(counted, 4);
  nuv::VariableAttributes* none = nullptr;
  // Numbering starts at 1, so 0 gets the same status as a number past the last variable.
  EXPECT_TRUE(kestrel::IsNoSuchVariable(kestrel::HostVariableAttributes(data_, 0, &none)));

  std::int32_t number = 0;
  // The name is passed as 8 characters, in upper case and padded with blanks, and still finds
  // Units, the third variable. Neither case nor trailing blanks matter to the match.
  EXPECT_EQ(kestrel::HostFindVariable(data_, "UNITS   ", 8, &number), 0);
  EXPECT_EQ(number, 3);
  EXPECT_TRUE(kestrel::IsNoSuchVariable(kestrel::HostFindVariable(data_, "price", 5, &number)));
}

// Walks each group twice, as a caller does that must know the row count before it takes the
// values: one pass to count, a rewind to the group's start, and one pass to read.
TEST_F(ReaderProtocol, CountThenReadValuesOfEachGroup) {
  ASSERT_EQ(kestrel::HostDataSetRewind(data_, kestrel::kRewindBeforeFirst), 0);
  std::vector<std::int64_t> counts;
  std::vector<double> sales;
  std::vector<char> missing_codes;
  while (kestrel::HostDataSetNextGroup(data_) != 0) {
    // Counting adds to the element's field and does not start it afresh for a new group. Without
    // this reset the counts would come out as 2 and 3 instead of 2 and 1.
    reader_.element->rows_counted = 0;
    // The body is empty because the call does the work: with true as its second argument it adds
    // each row to rows_counted, and it returns false at the end of the group.
    while (kestrel::ReadNextRow(&reader_, true)) {
    }
    counts.push_back(reader_.element->rows_counted);
    // The counting pass has used up the group. This goes back to its first row without leaving the
    // group, so the next loop sees the same rows again.
    ASSERT_EQ(kestrel::HostDataSetRewind(data_, kestrel::kRewindGroupStart), 0);
    while (kestrel::ReadNextRow(&reader_, false)) {
      double value = 0;
      ASSERT_EQ(kestrel::HostRowNumericValue(reader_.element->current_row, 2, &value), 0);
      sales.push_back(value);
      ASSERT_EQ(kestrel::HostRowNumericValue(reader_.element->current_row, 3, &value), 0);
      // An ordinary number has missing code 0, so the codes for Units 3, 4 and .C are 0, 0 and
      // 'C'.
      missing_codes.push_back(nuv::MissingCode(value));
      // xoinfo 18 names the same observation.
      void* current = nullptr;
      ASSERT_EQ(kestrel::xoinfo(data_, 18, &current), 0);
      EXPECT_EQ(current, reader_.element->current_row);
    }
  }
  EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 1}));
  ASSERT_EQ(sales.size(), 3u);
  EXPECT_EQ(sales[0], 1.25);
  EXPECT_EQ(nuv::MissingCode(sales[1]), '.');
  EXPECT_EQ(sales[2], -0.5);
  EXPECT_EQ(missing_codes, (std::vector<char>{0, 0, 'C'}));
}

// Checks how values are fitted into a fixed width, and that a wrong type or a wrong handle is
// refused with its own status.
TEST_F(ReaderProtocol, CharacterAndFormattedValues) {
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader_, false));
  void* row = reader_.element->current_row;
  // Values fill exactly the width asked for and the tests rely on no terminator, so each string
  // below is built with an explicit length.
  char text[6];
  ASSERT_EQ(kestrel::HostRowCharacterValue(row, 4, 6, text), 0);
  // The quotes of the file are gone and the comma inside them is kept. The three characters are
  // padded with blanks on the right to 6.
  EXPECT_EQ(std::string(text, 6), "a,b   ");
  ASSERT_EQ(kestrel::HostRowFormattedValue(row, 2, 6, text), 0);
  // Formatted numbers stand at the right: "1.25" in width 6 has two blanks before it.
  EXPECT_EQ(std::string(text, 6), "  1.25");
  ASSERT_EQ(kestrel::HostRowFormattedValue(row, 1, 3, text), 0);
  EXPECT_EQ(std::string(text, 3), "eas");  // cut to the width
  double number = 0;
  EXPECT_EQ(kestrel::HostRowNumericValue(row, 1, &number), ds_status::kTypeMismatch);
  EXPECT_TRUE(Logged(LogLevel::Error, {"HostRowNumericValue", "Region is a character variable"}));
  EXPECT_EQ(kestrel::HostRowCharacterValue(row, 2, 4, text), ds_status::kTypeMismatch);
  // The address of a local variable is not a row of an open data set, so the call answers with a
  // status instead of a value.
  EXPECT_EQ(kestrel::HostRowNumericValue(&number, 2, &number), ds_status::kInvalidHandle);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader_, false));
  ASSERT_EQ(kestrel::HostRowFormattedValue(reader_.element->current_row, 2, 4, text), 0);
  // The second row's Sales is missing and is shown as a period at the right of the width.
  EXPECT_EQ(std::string(text, 4), "   .");
}

// Row handles of two data sets open at once: each handle names its own data
// set's row for as long as the data set is open, whichever was read last;
// an address just past a data set's last row, or of a closed data set's
// row, is no row handle.
TEST_F(ReaderProtocol, RowHandlesOfTwoDataSetsNameTheirOwnRows) {
  WriteText(Work("other.csv"), "Sales\n10\n20\n30\n40\n");
  const DataSetResult opened = OpenInputDataSet("other");
  ASSERT_TRUE(opened.ok()) << opened.outcome.message;
  nuv::ObservationReader other{};
  other.element = static_cast<nuv::PipeElement*>(opened.handle);
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  // This data set has no BY variables, so its four rows are one group, but that group must still
  // be made current before reading.
  ASSERT_NE(kestrel::HostDataSetNextGroup(opened.handle), 0);
  std::vector<void*> obs_rows;
  std::vector<void*> other_rows;
  // The reads alternate so that each data set is advanced while handles of the other are being
  // kept. A single shared "current row" would show up as wrong values below.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kestrel::ReadNextRow(&reader_, false));
    obs_rows.push_back(reader_.element->current_row);
    ASSERT_TRUE(kestrel::ReadNextRow(&other, false));
    other_rows.push_back(other.element->current_row);
  }
  while (kestrel::ReadNextRow(&other, false)) other_rows.push_back(other.element->current_row);
  ASSERT_EQ(other_rows.size(), 4U);
  // Sales is variable 2 of obs and variable 1 of other.
  const auto SalesOf = [](void* row) {
    double value = 0;
    EXPECT_EQ(kestrel::HostRowNumericValue(row, 2, &value), 0);
    return value;
  };
  for (std::size_t r = 0; r < other_rows.size(); ++r) {
    double value = 0;
    ASSERT_EQ(kestrel::HostRowNumericValue(other_rows[r], 1, &value), 0);
    // Row r holds 10 * (r + 1), so index 0 gives 10 and index 3 gives 40.
    EXPECT_EQ(value, 10.0 * static_cast<double>(r + 1));
  }
  EXPECT_EQ(SalesOf(obs_rows[0]), 1.25);
  EXPECT_EQ(nuv::MissingCode(SalesOf(obs_rows[1])), '.');
  double value = 0;
  // The distance between the first two handles is taken as the spacing of rows. Added to the last
  // handle it gives the address a fifth row would have.
  void* past_last = static_cast<char*>(other_rows.back()) +
                    (static_cast<char*>(other_rows[1]) - static_cast<char*>(other_rows[0]));
  EXPECT_EQ(kestrel::HostRowNumericValue(past_last, 1, &value), ds_status::kInvalidHandle);
  ASSERT_TRUE(CloseDataSet(opened.handle).ok());
  EXPECT_EQ(kestrel::HostRowNumericValue(other_rows[0], 1, &value), ds_status::kInvalidHandle);
  // Closing the other data set ends its own handles; those of obs still give their values.
  EXPECT_EQ(SalesOf(obs_rows[0]), 1.25);
}

// Builds a 17-byte record from three entries and follows the layout's life: begin, add, end,
// fetch, release. Each stage is also tried at the wrong time or with a wrong size.
TEST_F(ReaderProtocol, LayoutCopiesTheCurrentObservation) {
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 3, &layout), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 8, 8), 0);   // Sales raw
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 4, 8, 5, 8), 0);   // Note raw, 5 bytes
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 3, 13, 4, 4), 0);  // Units formatted, width 4
  // The layout was begun for 3 entries, so a fourth is refused, and the three already added stay
  // usable.
  EXPECT_EQ(kestrel::HostLayoutAdd(layout, 1, 20, 4, 4), ds_status::kTooManyVariables);
  EXPECT_LT(kestrel::HostLayoutEnd(layout, 16), 0);  // 13 + 4 runs past 16
  // The refused end above leaves the layout open, so it can be completed with a length that fits:
  // the last entry covers bytes 13 to 16.
  ASSERT_EQ(kestrel::HostLayoutEnd(layout, 17), 0);
  unsigned char buffer[17];
  // Nothing is current before the first read.
  EXPECT_EQ(kestrel::HostLayoutFetch(layout, buffer), ds_status::kNoCurrentRow);
  // A group can be left without reading its rows: the second call goes straight on to west.
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);  // the west group
  ASSERT_TRUE(kestrel::ReadNextRow(&reader_, false));
  ASSERT_EQ(kestrel::HostLayoutFetch(layout, buffer), 0);
  double sales = 0;
  // The number is copied out with memcpy because a byte buffer need not be aligned for a double.
  std::memcpy(&sales, buffer, sizeof sales);
  EXPECT_EQ(sales, -0.5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 8, 5), "longe");
  // A special missing value is formatted as its letter alone, so .C in width 4 becomes three
  // blanks and C.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 13, 4), "   C");
  ASSERT_EQ(kestrel::HostLayoutRelease(layout), 0);
  EXPECT_EQ(kestrel::HostLayoutFetch(layout, buffer), ds_status::kInvalidHandle);
}

TEST_F(ReaderProtocol, OverlappingLayoutEntriesAreWrittenInTheirOrder) {
  // Units formatted into bytes 0-3, then Sales raw into bytes 2-9: the raw
  // number, added later, wins where they overlap.
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 2, &layout), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 3, 0, 4, 4), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 2, 8, 8), 0);
  ASSERT_EQ(kestrel::HostLayoutEnd(layout, 10), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);  // the east group
  std::vector<double> sales;
  unsigned char buffer[10];
  while (kestrel::ReadNextRow(&reader_, false)) {
    ASSERT_EQ(kestrel::HostLayoutFetch(layout, buffer), 0);
    double value = 0;
    std::memcpy(&value, buffer + 2, sizeof value);
    sales.push_back(value);
    // Units 3 formatted in width 4 is three blanks and the digit. Sales covers bytes 2 to 9, so
    // just the two blanks at bytes 0 and 1 survive.
    EXPECT_EQ(buffer[0], ' ');
    EXPECT_EQ(buffer[1], ' ');
  }
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0], 1.25);
  EXPECT_TRUE(nuv::IsMissing(sales[1]));
  ASSERT_EQ(kestrel::HostLayoutRelease(layout), 0);
}

// The rows of a group through the layout a few at a time: the records the
// per-row reader and fetch give, with the data set standing where it stands
// after the per-row reader (the last row, then the end flag).
TEST_F(ReaderProtocol, BlockFetchGivesTheRecordsOfThePerRowReader) {
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 3, &layout), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 8, 8), 0);   // Sales raw
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 4, 8, 5, 8), 0);   // Note raw, 5 bytes
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 3, 13, 4, 4), 0);  // Units formatted, width 4
  ASSERT_EQ(kestrel::HostLayoutEnd(layout, 17), 0);
  // Records are 17 bytes but start 24 apart, so the test also shows that the spacing given is
  // followed and not the record length.
  constexpr int kStride = 24;
  // The capacities cover each way a group can end. East has two rows: capacity 1 gives counts 1,
  // 1, 0, capacity 2 gives 2, 0, and capacity 3 gives 2 at once.
  for (const int capacity : {1, 2, 3}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    ASSERT_EQ(kestrel::HostDataSetRewind(data_, kestrel::kRewindBeforeFirst), 0);
    while (kestrel::HostDataSetNextGroup(data_) != 0) {
      std::vector<std::string> per_row;
      std::vector<void*> handles;
      while (kestrel::ReadNextRow(&reader_, false)) {
        char record[17];
        ASSERT_EQ(kestrel::HostLayoutFetch(layout, record), 0);
        per_row.emplace_back(record, sizeof record);
        handles.push_back(reader_.element->current_row);
      }
      ASSERT_FALSE(handles.empty());
      // Both readers move the same position, so the block reader must be put back at the group's
      // start before it can give the same rows.
      ASSERT_EQ(kestrel::HostDataSetRewind(data_, kestrel::kRewindGroupStart), 0);
      std::vector<std::string> blocked;
      std::vector<char> records(static_cast<std::size_t>(capacity) * kStride, '#');
      std::int32_t count = 0;
      // A count below the capacity is the sign of the end. When the rows fill the last block
      // exactly, one more call is needed, and it returns 0.
      do {
        ASSERT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), kStride, capacity, &count), 0);
        ASSERT_LE(count, capacity);
        for (int i = 0; i < count; ++i) blocked.emplace_back(records.data() + i * kStride, 17);
        // The data set stands at the last row read, as after as many steps.
        ASSERT_LE(blocked.size(), handles.size());
        void* current = nullptr;
        ASSERT_EQ(kestrel::xoinfo(data_, 18, &current), 0);
        if (!blocked.empty()) {
          // The last row read is at index size - 1. A final call that reads nothing leaves both
          // the list and the current row as they were, so this still holds.
          EXPECT_EQ(current, handles[blocked.size() - 1]);
        }
        // A full block leaves the end flag clear even if it took the group's last row. With
        // capacity 2, east sets the flag on the second call, the one that returns 0.
        EXPECT_EQ((reader_.element->flags & nuv::kPipeEnd) != 0, count < capacity);
        if (count == capacity) {
          EXPECT_EQ(reader_.element->next_row, current);
        }
      } while (count == capacity);
      EXPECT_EQ(reader_.element->next_row, nullptr);
      EXPECT_EQ(blocked, per_row);
      void* current = nullptr;
      ASSERT_EQ(kestrel::xoinfo(data_, 18, &current), 0);
      EXPECT_EQ(current, handles.back());
      // At the end every further call reads nothing.
      ASSERT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), kStride, capacity, &count), 0);
      EXPECT_EQ(count, 0);
    }
  }
  ASSERT_EQ(kestrel::HostLayoutRelease(layout), 0);
}

// Each refused call must leave the position alone, which the successful fetch at the end proves by
// still getting both rows of the first group.
TEST_F(ReaderProtocol, BlockFetchRefusesWhatItCannotServe) {
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 2, &layout), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 8, 8), 0);
  // Eight doubles are room for four records of 16 bytes, the capacity passed in the calls.
  std::vector<double> records(8, 0.0);
  // Starting from -1 shows that a refused call itself sets the count to 0.
  std::int32_t count = -1;
  // The layout is not complete yet.
  EXPECT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), 16, 4, &count), ds_status::kWrongState);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 3, 8, 8, 8), 0);
  ASSERT_EQ(kestrel::HostLayoutEnd(layout, 0), 0);
  // Before any group there is no row to read.
  EXPECT_LT(kestrel::HostLayoutFetchRows(layout, records.data(), 16, 4, &count), 0);
  EXPECT_TRUE(Logged(LogLevel::Error, {"WORK.OBS", "no current BY group"}));
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  // Records 8 bytes apart cannot hold two numbers at offsets 0 and 8.
  EXPECT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), 8, 4, &count), ds_status::kInvalidArgument);
  EXPECT_TRUE(Logged(LogLevel::Error, {"HostLayoutFetchRows", "8 bytes apart", "16 bytes"}));
  // A null record area and a null count are both reported as a wrong state, while an address that
  // is no layout is an invalid handle.
  EXPECT_EQ(kestrel::HostLayoutFetchRows(layout, nullptr, 16, 4, &count), ds_status::kWrongState);
  EXPECT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), 16, 4, nullptr), ds_status::kWrongState);
  EXPECT_EQ(kestrel::HostLayoutFetchRows(&count, records.data(), 16, 4, &count), ds_status::kInvalidHandle);
  // Nothing was read by the refused calls: the first group's two rows.
  ASSERT_EQ(kestrel::HostLayoutFetchRows(layout, records.data(), 16, 4, &count), 0);
  EXPECT_EQ(count, 2);
  // Each record is two doubles, so row i has Sales at 2i and Units at 2i + 1: index 1 is the first
  // row's Units, and index 3 the second's.
  EXPECT_EQ(records[0], 1.25);
  EXPECT_EQ(records[1], 3.0);
  EXPECT_EQ(records[3], 4.0);
  ASSERT_EQ(kestrel::HostLayoutRelease(layout), 0);
}

// The column a layout maps at an offset, viewed in place for the current
// group: the group's values in order (missing ones as the records carry
// them), the same in every group; nothing for a formatted or text entry, an
// offset with no entry, or before any group.
TEST_F(ReaderProtocol, ColumnOfTheCurrentGroupViewedInPlace) {
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 4, &layout), 0);
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 8, 8), 0);   // Sales, raw
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 3, 8, 8, 8), 0);   // Units, raw
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 2, 16, 8, 4), 0);  // Sales, formatted
  ASSERT_EQ(kestrel::HostLayoutAdd(layout, 1, 24, 8, 8), 0);  // Region, text
  const double* values = nullptr;
  std::int64_t rows = -1;
  EXPECT_EQ(kestrel::HostLayoutColumn(layout, 0, &values, &rows), ds_status::kWrongState);
  ASSERT_EQ(kestrel::HostLayoutEnd(layout, 0), 0);
  // Having no column is not an error: the status is 0 and the pointer is null, so a caller must
  // test the pointer before using it.
  EXPECT_EQ(kestrel::HostLayoutColumn(layout, 0, &values, &rows), 0);
  EXPECT_EQ(values, nullptr);  // no group yet
  EXPECT_EQ(kestrel::HostLayoutColumn(&rows, 0, &values, &rows), ds_status::kInvalidHandle);
  struct Case {
    const char* name;
    std::int32_t offset;
    std::vector<double> east, west;  // empty: no column
  };
  const std::vector<Case> cases = {
      {"raw Sales", 0, {1.25, nuv::kOrdinaryMissing}, {-0.5}},
      {"raw Units", 8, {3.0, 4.0}, {nuv::MissingValue('C')}},
      {"formatted Sales", 16, {}, {}},
      {"text Region", 24, {}, {}},
      {"no entry", 4, {}, {}},
  };
  for (int group = 0; group < 2; ++group) {
    // No row is read in this test. Making the group current is enough for its columns to be
    // viewed.
    ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (group == 0 ? " east" : " west"));
      const std::vector<double>& expected = group == 0 ? c.east : c.west;
      // The outputs are filled with a non-null pointer and -1 first, so that null and 0 afterwards
      // must have been written by this call and are not left from an earlier case.
      values = reinterpret_cast<const double*>(&rows);
      rows = -1;
      ASSERT_EQ(kestrel::HostLayoutColumn(layout, c.offset, &values, &rows), 0);
      if (expected.empty()) {
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(rows, 0);
        continue;
      }
      ASSERT_NE(values, nullptr);
      ASSERT_EQ(rows, static_cast<std::int64_t>(expected.size()));
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // The bytes are compared so that .C and an ordinary missing value count as different, and
        // so that the check does not depend on how missing values compare with ==.
        EXPECT_EQ(std::memcmp(&values[i], &expected[i], sizeof(double)), 0) << i;
      }
    }
  }
  ASSERT_EQ(kestrel::HostLayoutRelease(layout), 0);
}

// Each entry is refused when it is added, not later at the fetch: a raw number given 4 bytes
// instead of 8, a variable number 9 when there are 4, and a last argument of 5 where the other
// tests pass 8 or 4.
TEST_F(ReaderProtocol, LayoutRefusesRawNumbersOfAnotherLength) {
  nuv::Handle layout = nullptr;
  ASSERT_EQ(kestrel::HostLayoutBegin(data_, 1, &layout), 0);
  EXPECT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 4, 8), ds_status::kInvalidArgument);
  EXPECT_EQ(kestrel::HostLayoutAdd(layout, 9, 0, 8, 8), ds_status::kInvalidArgument);
  EXPECT_EQ(kestrel::HostLayoutAdd(layout, 2, 0, 8, 5), ds_status::kInvalidArgument);
}

// Reads through the other service, where the caller puts a request code in the block and finds the
// row handle in the block's own row field.
TEST_F(ReaderProtocol, SecondReaderServiceAndRestart) {
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  nuv::ObservationReader request{};
  request.element = static_cast<nuv::PipeElement*>(data_);
  request.request = nuv::kRequestNextRow;
  int rows = 0;
  // Status 0 means a row was delivered. At the end of the group the status is no longer 0, which
  // stops the loop after east's two rows.
  while (kestrel::HostReaderNext(&request) == 0) {
    ASSERT_NE(request.row, nullptr);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  request.request = nuv::kRequestRestart;
  ASSERT_EQ(kestrel::HostReaderRestart(&request), 0);
  // The restart delivers no row that is used here. The code has to be set back to next-row before
  // the following call, which gives the first row again.
  request.request = nuv::kRequestNextRow;
  ASSERT_EQ(kestrel::HostReaderNext(&request), 0);
  double value = 0;
  ASSERT_EQ(kestrel::HostRowNumericValue(request.row, 2, &value), 0);
  EXPECT_EQ(value, 1.25);
  request.request = 5;
  EXPECT_EQ(kestrel::HostReaderNext(&request), ds_status::kInvalidArgument);
}

TEST_F(ReaderProtocol, ElementReadRoutineServesAModuleRunWalkToo) {
  // The host marks its elements host-run; a walk that calls the element's
  // own read routine instead (the module-run branch) sees the same rows.
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  // Clears the one bit and leaves the element's other flags as they are, since the same word also
  // holds the end flag checked below.
  reader_.element->flags &= ~nuv::kPipeHostRun;
  reader_.element->rows_counted = 0;
  std::vector<double> sales;
  while (kestrel::ReadNextRow(&reader_, true)) {
    double value = 0;
    ASSERT_EQ(kestrel::HostRowNumericValue(reader_.element->current_row, 2, &value), 0);
    sales.push_back(value);
  }
  EXPECT_EQ(reader_.element->rows_counted, 2);
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0], 1.25);
  EXPECT_TRUE(nuv::IsMissing(sales[1]));
  // The end of data was handed back with HostPipeStatus; rewinding clears it.
  EXPECT_NE(reader_.element->flags & nuv::kPipeEnd, 0);
  ASSERT_EQ(kestrel::HostDataSetRewind(data_, kestrel::kRewindGroupStart), 0);
  EXPECT_EQ(reader_.element->flags & nuv::kPipeEnd, 0);
  EXPECT_TRUE(kestrel::ReadNextRow(&reader_, false));
}

// The reader returns false here just as it does at the end of a group, so the error line in the
// log is what tells the two apart.
TEST_F(ReaderProtocol, ReadingBeforeAnyGroupIsAnError) {
  EXPECT_FALSE(kestrel::ReadNextRow(&reader_, true));
  EXPECT_TRUE(Logged(LogLevel::Error, {"WORK.OBS", "no current BY group"}));
}

TEST_F(ReaderProtocol, PipeStatusRecordsAModuleRunElementsStatus) {
  // A status can be reported through the reader block or through the element itself. Here status 1
  // is stored in the element and also sets its end flag.
  ASSERT_EQ(kestrel::HostPipeStatus(&reader_, 1, 1), 0);  // through the reader block
  EXPECT_EQ(reader_.element->status, 1);
  EXPECT_NE(reader_.element->flags & nuv::kPipeEnd, 0);
  ASSERT_EQ(kestrel::HostPipeStatus(reader_.element, -20305, 4), 0);  // the element itself
  EXPECT_TRUE(Logged(LogLevel::Error, {"WORK.OBS reported status -20305 while writing"}));
  int unrelated = 0;
  nuv::ObservationReader stray{};
  // The block points at something that is no pipe element, and the call must find that out and
  // return a status.
  stray.element = reinterpret_cast<nuv::PipeElement*>(&unrelated);
  EXPECT_EQ(kestrel::HostPipeStatus(&stray, 1, 1), ds_status::kInvalidHandle);
}

// Four threads read values of one row at the same time. The group and the row are chosen before
// they start, and no thread moves the position.
TEST_F(ReaderProtocol, RowValuesMayBeReadFromSeveralThreads) {
  ASSERT_NE(kestrel::HostDataSetNextGroup(data_), 0);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader_, false));
  void* row = reader_.element->current_row;
  std::vector<std::thread> workers;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so the counters need no lock.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The row and the thread number are captured by value because t goes on changing in the loop,
    // while good is shared by reference to collect the results.
    workers.emplace_back([row, &good, t] {
      for (int i = 0; i < 2000; ++i) {
        char text[8];
        double value = 0;
        const bool ok = kestrel::HostRowFormattedValue(row, 1, 8, text) == 0 &&
                        std::string(text, 8) == "east    " &&
                        kestrel::HostRowNumericValue(row, 2, &value) == 0 && value == 1.25;
        good[static_cast<std::size_t>(t)] += ok ? 1 : 0;
      }
    });
  }
  // All threads must have ended before the counts are compared, and a std::thread that is still
  // joinable when destroyed ends the program.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(good, (std::vector<int>{2000, 2000, 2000, 2000}));
}

}  // namespace
}  // namespace nuvhost::testing
