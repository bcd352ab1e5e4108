// The threaded reading of numeric data-set files: the table (values, their
// bits, the file line of every row) and every message are those of the
// reading one record at a time, however the file is cut into chunks.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host_datasets/decimal_field_texts.h"

#include "host/datasets/mapped_file.h"
#include "host/datasets/numeric_chunks.h"
#include "host/datasets/table.h"
#include "interface/missing_values.h"

namespace {

using nuvhost::NumericChunkOptions;
using nuvhost::ParseTable;
using nuvhost::Table;

NumericChunkOptions OneRecordAtATime() {
  NumericChunkOptions options;
  options.enabled = false;
  return options;
}

NumericChunkOptions ManyChunks(unsigned threads) {
  NumericChunkOptions options;
  options.threads = threads;
  options.min_chunk_bytes = 1;
  return options;
}

void ExpectSameTables(const Table& expected, const Table& actual) {
  ASSERT_EQ(expected.columns.size(), actual.columns.size());
  EXPECT_EQ(expected.lines, actual.lines);
  for (std::size_t c = 0; c < expected.columns.size(); ++c) {
    const auto& want = expected.columns[c];
    const auto& got = actual.columns[c];
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.is_character, got.is_character);
    EXPECT_EQ(want.length, got.length);
    EXPECT_EQ(want.texts, got.texts);
    EXPECT_EQ(want.first_text, got.first_text);
    EXPECT_EQ(want.first_text_line, got.first_text_line);
    ASSERT_EQ(want.numbers.size(), got.numbers.size());
    for (std::size_t r = 0; r < want.numbers.size(); ++r) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(want.numbers[r]), std::bit_cast<std::uint64_t>(got.numbers[r]))
          << "column " << c << " row " << r;
    }
  }
}

struct FileCase {
  const char* name;
  std::string text;
};

void PrintTo(const FileCase& file_case, std::ostream* out) { *out << file_case.name; }

// Each case, read one record at a time and in chunks of one line up to the
// whole file on 1 to 8 threads, gives the same outcome and the same table.
class NumericChunksSameAsOneRecordAtATime : public ::testing::TestWithParam<FileCase> {};

TEST_P(NumericChunksSameAsOneRecordAtATime, SameTableAndMessage) {
  Table expected;
  const nuvhost::Outcome expected_outcome = ParseTable(GetParam().text, "in.csv", OneRecordAtATime(),
                                                       &expected);
  for (unsigned threads : {1U, 2U, 3U, 8U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Table actual;
    const nuvhost::Outcome outcome = ParseTable(GetParam().text, "in.csv", ManyChunks(threads), &actual);
    EXPECT_EQ(expected_outcome.status, outcome.status);
    EXPECT_EQ(expected_outcome.message, outcome.message);
    ExpectSameTables(expected, actual);
  }
}

std::string RandomNumericFile(std::uint64_t seed, int rows) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::string text = "a,b,c\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (c > 0) text += ',';
      const auto kind = rng() % 10;
      if (kind == 0)
        text += ".";
      else if (kind == 1)
        text += "";
      else if (kind == 2)
        text += " .C ";
      else
        text += std::to_string(value(rng));
    }
    text += (r % 7 == 0) ? "\r\n" : "\n";
  }
  return text;
}

const FileCase kCases[] = {
    {"RandomNumbersAndMissingValues", RandomNumericFile(17, 400)},
    {"NoTrailingLineEnd", "x,y\n1,2\n3,4\n5,6"},
    {"TrailingBlankLines", "x,y\n1,2\n3,4\n\n \n\r\n"},
    {"HeaderOnly", "x,y\n"},
    {"ByteOrderMark", "\xEF\xBB\xBFx,y\n1,2\n3,4\n"},
    {"EmptyLineInsideIsAMissingValueOfOneColumn", "x\n1\n\n3\n"},
    {"EmptyLineInsideIsARaggedRow", "x,y\n1,2\n\n3,4\n"},
    {"RaggedRowLate", RandomNumericFile(3, 200) + "1,2\n4,5,6\n"},
    {"TextValueLateMakesACharacterColumn", RandomNumericFile(5, 200) + "1,abc,2\n3,4,5\n"},
    {"OutOfRangeValue", "x,y\n1,2\n1e999,3\n4,5\n"},
    {"QuotedNumbers", "x,y\n\"1\",2\n3,\"4\"\n"},
    {"QuotedLineEnd", "x,y\n1,\"a\nb\"\n3,4\n"},
    {"LoneCarriageReturnInsideAValue", "x,y\n1,2\r3\n4,5\n"},
    {"BlanksAroundNumbers", "x,y\n 1 ,\t2\n3 , 4\n"},
    {"InvalidUtf8AfterATextValue", "x,y\nabc,1\n\xFF,2\n"},
};

INSTANTIATE_TEST_SUITE_P(Files, NumericChunksSameAsOneRecordAtATime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FileCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Whether the threaded reading takes a file itself or leaves it to the
// record-at-a-time reading, and, when it takes it, that its values are those
// of the record-at-a-time reading bit for bit.
struct ThreadedCase {
  const char* name;
  std::string records;  // the text after the header line
  std::size_t width;
  bool taken;
};

void PrintTo(const ThreadedCase& threaded_case, std::ostream* out) { *out << threaded_case.name; }

class ThreadedReading : public ::testing::TestWithParam<ThreadedCase> {};

TEST_P(ThreadedReading, TakesTheFileOrGivesUp) {
  std::string header = "v1";
  for (std::size_t c = 2; c <= GetParam().width; ++c) header += ",v" + std::to_string(c);
  Table expected;
  const std::string file = header + "\n" + GetParam().records;
  const nuvhost::Outcome expected_outcome = ParseTable(file, "in.csv", OneRecordAtATime(), &expected);
  for (unsigned threads : {1U, 3U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The reader trims the blank lines at the end before the records are cut.
    std::string_view records = GetParam().records;
    while (!records.empty() && (records.back() == '\n' || records.back() == '\r')) records.remove_suffix(1);
    nuvhost::NumericColumns columns;
    const bool taken = nuvhost::ReadNumericChunks(records, GetParam().width, ManyChunks(threads), &columns);
    ASSERT_EQ(taken, GetParam().taken);
    if (!taken) {
      EXPECT_TRUE(columns.columns.empty());
      continue;
    }
    ASSERT_TRUE(expected_outcome.ok()) << expected_outcome.message;
    ASSERT_EQ(columns.rows, expected.RowCount());
    for (std::size_t c = 0; c < GetParam().width; ++c) {
      for (std::size_t r = 0; r < static_cast<std::size_t>(columns.rows); ++r) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(columns.columns[c][r]),
                  std::bit_cast<std::uint64_t>(expected.columns[c].numbers[r]))
            << "column " << c << " row " << r;
      }
    }
  }
}

const ThreadedCase kThreadedCases[] = {
    {"ShortNumbers", "1,2.5\n-3,4e2\n.5,5.\n", 2, true},
    {"LongNumbersTakeTheFullConversion",
     "0.30000000000000004,1e23\n3.1415926535897931,-2.2250738585072014e-308\n", 2, true},
    {"MissingSpellings", ".,NA\nnan,NaN\n.A,._\n,.z\n", 2, true},
    // Most chunks' shares fall inside the long line: they are empty.
    {"OneLineSpansManyChunks", "1,2\n0." + std::string(200, '0') + "1," + std::string(100, '7') + "\n3,4", 2,
     true},
    {"BlanksAndSigns", " +1 ,\t-2\t\n  3,4  \n", 2, true},
    {"CarriageReturnLineEnds", "1,2\r\n3,4\r\n5,6", 2, true},
    {"BlankBeforeCarriageReturn", "1,2 \r\n3,4\n", 2, true},
    {"EmptyLinesOfOneColumn", "1\n\n\r\n4\n", 1, true},
    {"CarriageReturnBeforeASeparator", "1\r,2\n", 2, false},
    {"TwoCarriageReturns", "1,2\r\r\n3,4\n", 2, false},
    {"TooFewFields", "1,2\n3\n", 2, false},
    {"TooManyFields", "1,2\n3,4,5\n", 2, false},
    {"TextValue", "1,2\nabc,4\n", 2, false},
    {"OutOfRange", "1,2\n1e400,4\n", 2, false},
    {"Infinity", "1,inf\n", 2, false},
    {"NumberFollowedByText", "1x,2\n", 2, false},
    {"ExponentWithoutDigits", "1e,2\n", 2, false},
    {"SignAlone", "1,-\n", 2, false},
    {"BlankInsideANumber", "1 2,3\n", 2, false},
    {"Quote", "1,\"2\"\n", 2, false},
};

INSTANTIATE_TEST_SUITE_P(Records, ThreadedReading, ::testing::ValuesIn(kThreadedCases),
                         [](const ::testing::TestParamInfo<ThreadedCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// Every numeric field of a large file against the C library's strtod, bit
// for bit, whichever reading takes the file (in chunks on 1 and 3 threads,
// or one record at a time): random doubles printed in several ways, the
// edge cases of the conversion, blanks around numbers, signs, and missing
// values written '.' or as an empty field.
TEST(NumericFieldsAgainstStrtod, EveryFieldIsStrtodsDouble) {
  constexpr std::size_t kWidth = 5;
  std::vector<std::string> texts = decimal_field_texts::EdgeCaseTexts();
  for (std::string& text : decimal_field_texts::RandomTexts(20261217, 40000))
    texts.push_back(std::move(text));
  std::mt19937_64 generator(20261218);
  std::string records;
  std::vector<double> expected;
  for (std::size_t i = 0; i < texts.size() || expected.size() % kWidth != 0; ++i) {
    const std::string& text = texts[i % texts.size()];
    const auto kind = generator() % 16;
    std::string field = text;
    if (kind == 0) {
      field = ".";
      expected.push_back(nuv::kOrdinaryMissing);
    } else if (kind == 1) {
      field = "";
      expected.push_back(nuv::kOrdinaryMissing);
    } else {
      if (kind == 2) field = " " + text + "\t";
      expected.push_back(std::strtod(text.c_str(), nullptr));
      ASSERT_TRUE(std::isfinite(expected.back()))
          << "the test's texts are numbers in range: '" << text << "'";
    }
    records += field;
    records += expected.size() % kWidth == 0 ? "\n" : ",";
  }
  const std::size_t rows = expected.size() / kWidth;
  records.pop_back();  // the reader is given the records without the last line end
  const auto ExpectStrtods = [&](const auto& column_of, std::int64_t row_count) {
    ASSERT_EQ(row_count, static_cast<std::int64_t>(rows));
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < kWidth; ++c) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[r * kWidth + c]),
                  std::bit_cast<std::uint64_t>(column_of(c)[r]))
            << "row " << r << " column " << c << ": strtod " << expected[r * kWidth + c] << ", read "
            << column_of(c)[r];
      }
    }
  };
  for (unsigned threads : {1U, 3U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    nuvhost::NumericColumns columns;
    ASSERT_TRUE(nuvhost::ReadNumericChunks(records, kWidth, ManyChunks(threads), &columns));
    ExpectStrtods([&](std::size_t c) -> const nuvhost::ColumnValues& { return columns.columns[c]; },
                  columns.rows);
  }
  Table table;
  const nuvhost::Outcome outcome = ParseTable("a,b,c,d,e\n" + records, "in.csv", OneRecordAtATime(), &table);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  ExpectStrtods([&](std::size_t c) -> const nuvhost::ColumnValues& { return table.columns[c].numbers; },
                table.RowCount());
}

// Values and lines checked by hand on a file cut into one-line chunks.
TEST(NumericChunks, ValuesAndLinesByHand) {
  Table table;
  const nuvhost::Outcome outcome = ParseTable("x,y\n1.5,-2\n.,3e2\n\n", "in.csv", ManyChunks(4), &table);
  ASSERT_TRUE(outcome.ok()) << outcome.message;
  ASSERT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.lines, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(table.columns[0].numbers[0], 1.5);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(table.columns[0].numbers[1]),
            std::bit_cast<std::uint64_t>(nuv::kOrdinaryMissing));
  EXPECT_EQ(table.columns[1].numbers[0], -2.0);
  EXPECT_EQ(table.columns[1].numbers[1], 300.0);
}

// A file written for one test, removed after it.
template <typename Case>
class WrittenFile : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path Write(const std::string& text) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = std::filesystem::temp_directory_path() /
            ("nuv_numeric_chunks_" + std::to_string(::getpid()) + "_" + name + ".csv");
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  std::filesystem::path path_;
};

// A file read from disk is read through a small buffer; the record-at-a-time
// reading (after a late text value or quote) reads it where it is mapped.
class FileLoad : public WrittenFile<FileCase> {};

TEST_P(FileLoad, SameTableAsTheTextInMemory) {
  Table expected;
  const nuvhost::Outcome expected_outcome = ParseTable(GetParam().text, "in.csv", OneRecordAtATime(),
                                                       &expected);
  const std::filesystem::path path = Write(GetParam().text);
  Table actual;
  const nuvhost::Outcome outcome = nuvhost::LoadTableFile(path, &actual);
  EXPECT_EQ(expected_outcome.status, outcome.status);
  EXPECT_EQ(expected_outcome.ok(), outcome.ok()) << outcome.message;
  ExpectSameTables(expected, actual);
}

// About 5 MB: cut into several chunks, each handed back after its parse.
const std::string kLargeFile = RandomNumericFile(29, 160000);
const FileCase kFileCases[] = {
    {"LargeNumericFile", kLargeFile},
    {"LargeFileWithALateTextValue", kLargeFile + "1,abc,2\n"},
    {"LargeFileWithALateQuote", kLargeFile + "1,\"2\",3\n"},
    {"EmptyFile", ""},
};

INSTANTIATE_TEST_SUITE_P(Files, FileLoad, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// The survey of line ends reads a mapped file through a small buffer, never
// through the mapping (mapping its pages for the survey, handing them back
// and mapping them again for the parse cost more than the copy). With the
// mapping made unreadable, a file with a quote on its last line is still
// surveyed to the end and given up.
TEST_F(FileLoad, TheSurveyReadsTheFileNotTheMapping) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path path = Write(kLargeFile + "1,\"2\",3\n");
  nuvhost::MappedFile file;
  ASSERT_TRUE(file.Open(path).ok());
  const std::string_view records = file.text().substr(file.text().find('\n') + 1);
  NumericChunkOptions options;
  options.threads = 1;
  options.min_chunk_bytes = records.size();  // one chunk: no cut to look for
  options.release_file_pages = true;
  options.file = &file;
  EXPECT_EXIT(
      {
        ::mprotect(const_cast<char*>(file.text().data()), file.text().size(), PROT_NONE);
        nuvhost::NumericColumns columns;
        const bool taken = nuvhost::ReadNumericChunks(records, 29, options, &columns);
        // The threadsafe style runs this test again in a process of its own, which wrote its
        // own file and leaves without TearDown.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::_Exit(taken ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Rows of `width` numbers: with a width in the thousands, each line is
// longer than the buffer the parse reads the file through.
std::string WideNumericFile(std::uint64_t seed, int width, int rows) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  std::string text;
  for (int c = 0; c < width; ++c) text += (c > 0 ? ",v" : "v") + std::to_string(c);
  text += '\n';
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) text += (c > 0 ? "," : "") + std::to_string(value(rng));
    text += '\n';
  }
  return text;
}

struct UnmappedCase {
  const char* name;
  std::string text;
  bool taken;  // whether the threaded reading takes the file
};

void PrintTo(const UnmappedCase& file_case, std::ostream* out) { *out << file_case.name; }

class ReadThroughTheFile : public WrittenFile<UnmappedCase> {};

// The whole threaded read (the survey, the search for the chunks' first
// lines and the parse) copies the text out of the file, never touching the
// mapping: each page touched there would cost a fault and a page-table
// write, and handing the parsed pages back a flush of every thread's
// address cache. With the mapping made unreadable, a numeric file is still
// read on three threads into the same values, bit for bit, as the reading
// one record at a time gives from the text in memory; a file with a late
// text value is still read to that value and given up.
TEST_P(ReadThroughTheFile, WithTheMappingUnreadable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const UnmappedCase& file_case = GetParam();
  Table expected;
  ASSERT_TRUE(ParseTable(file_case.text, "in.csv", OneRecordAtATime(), &expected).ok());
  const std::filesystem::path path = Write(file_case.text);
  nuvhost::MappedFile file;
  ASSERT_TRUE(file.Open(path).ok());
  // What the record reader hands on: the text after the header, without the
  // line ends after the last row.
  std::string_view records = file.text().substr(file.text().find('\n') + 1);
  while (!records.empty() && (records.back() == '\n' || records.back() == '\r')) records.remove_suffix(1);
  NumericChunkOptions options;
  options.threads = 3;
  options.min_chunk_bytes = std::size_t{16} << 10;  // many chunks, some of them empty
  options.release_file_pages = true;
  options.file = &file;
  EXPECT_EXIT(
      {
        ::mprotect(const_cast<char*>(file.text().data()), file.text().size(), PROT_NONE);
        nuvhost::NumericColumns read;
        const bool taken = nuvhost::ReadNumericChunks(records, expected.columns.size(), options, &read);
        bool same = taken == file_case.taken;
        for (std::size_t c = 0; taken && same && c < expected.columns.size(); ++c) {
          const auto& want = expected.columns[c].numbers;
          const auto& got = read.columns[c];
          same = want.size() == got.size() &&
                 std::equal(want.begin(), want.end(), got.begin(), [](double left, double right) {
                   return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
                 });
        }
        // The threadsafe style runs this test again in a process of its own, which wrote its
        // own file and leaves without TearDown.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

const UnmappedCase kUnmappedCases[] = {
    {"NumbersMissingValuesAndCarriageReturns", kLargeFile, true},
    {"LinesLongerThanTheReadBuffer", WideNumericFile(31, 12000, 40), true},
    {"LinesLongerThanAChunk", WideNumericFile(37, 40000, 4), true},
    {"ALateTextValueIsGivenUp", kLargeFile + "1,abc,2\n", false},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadThroughTheFile, ::testing::ValuesIn(kUnmappedCases),
                         [](const ::testing::TestParamInfo<UnmappedCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(FileLoadErrors, AMissingFileIsNamedWithTheSystemsReason) {
  Table table;
  const nuvhost::Outcome outcome = nuvhost::LoadTableFile("/nonexistent_dir_nuv/none.csv", &table);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.message, "cannot open /nonexistent_dir_nuv/none.csv: No such file or directory");
}

TEST(FileLoadErrors, ADirectoryIsNotAFile) {
  Table table;
  const nuvhost::Outcome outcome = nuvhost::LoadTableFile(std::filesystem::temp_directory_path(), &table);
  EXPECT_FALSE(outcome.ok());
  EXPECT_NE(outcome.message.find("not a regular file"), std::string::npos) << outcome.message;
}

}  // namespace
