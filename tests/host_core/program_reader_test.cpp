// Splitting programs into statements and steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/session.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/private_directory.h"

namespace {

TEST(ProgramReader, CommentsQuotesAndStepBoundaries) {
  const std::string text =
      "options validvarname=v6 debug='syn sem';\n"
      "* a comment statement; /* a block\n comment */\n"
      "proc kestrel data=a;  model y = x / dw=4;\n"
      "  test 'semi;colon' x = 0;\n"
      "run;\n"
      "PROC MERLIN data=b; model y = x(4,2);\n"
      "proc kestrel data=c; model y=x; quit;\n";
  nuvhost::Program program = nuvhost::ReadProgram(text);
  ASSERT_TRUE(program.errors.empty());
  ASSERT_EQ(program.steps.size(), 4u);
  EXPECT_EQ(program.steps[0].kind, nuvhost::ProgramStep::Kind::Options);
  EXPECT_EQ(program.steps[1].procedure, "KESTREL");
  ASSERT_EQ(program.steps[1].statements.size(), 3u);
  EXPECT_EQ(program.steps[1].statements[0].line, 4);
  EXPECT_NE(program.steps[1].statements[2].text.find("'semi;colon'"), std::string::npos);
  EXPECT_EQ(program.steps[2].procedure, "MERLIN");
  EXPECT_EQ(program.steps[2].statements.size(), 2u);  // ended by the next PROC
  EXPECT_EQ(program.steps[3].statements.size(), 2u);
}

TEST(ProgramReader, UnreadableProgramsNameTheLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"proc kestrel data=a;\n/* never closed\n", 2},
      {"proc kestrel data='a;\n", 1},
      {"proc kestrel data=a;\nmodel y = x\n", 2},
      {"model y = x;\n", 1},
  };
  for (const Case& c : cases) {
    nuvhost::Program program = nuvhost::ReadProgram(c.text);
    ASSERT_FALSE(program.errors.empty()) << c.text;
    EXPECT_EQ(program.errors[0].line, c.line) << c.text;
  }
}

TEST(ProgramRunner, OptionsAreStoredByName) {
  nuvhost::Session session;
  std::string error;
  ASSERT_TRUE(nuvhost::ApplyOptions(session, "validvarname=v6 debug='syn,sem' threads=4", &error));
  EXPECT_EQ(session.Option("VALIDVARNAME").value_or(""), "v6");
  EXPECT_EQ(session.Option("debug").value_or(""), "syn,sem");
  EXPECT_EQ(session.Option("THREADS").value_or(""), "4");
  EXPECT_FALSE(nuvhost::ApplyOptions(session, "threads", &error));
  EXPECT_NE(error.find("THREADS"), std::string::npos);
}

// CPUCOUNT sizes thread tables and worker pools, THREADS is a number: a
// value out of range is refused with a message naming the option and the
// value, and the option keeps its earlier value.
TEST(ProgramRunner, SystemOptionsOutOfRangeAreRefused) {
  struct Case {
    const char* items;
    bool accepted;
  };
  const Case cases[] = {
      {"cpucount=1", true},
      {"cpucount=1024", true},
      {"cpucount=3.9", true},
      {"threads=0", true},
      {"threads=4", true},
      {"cpucount=0", false},
      {"cpucount=257000", false},
      {"cpucount=1025", false},
      {"cpucount=2147483647", false},
      {"cpucount=-1", false},
      {"cpucount=many", false},
      {"cpucount=nan", false},
      {"cpucount=1e400", false},
      {"threads=on", false},
      {"threads=inf", false},
      {"threads=99999999999999999999", false},
      {"threads=-3000000000", false},
  };
  for (const Case& c : cases) {
    nuvhost::Session session;
    session.SetOption("CPUCOUNT", "2");
    session.SetOption("THREADS", "1");
    std::string error;
    const std::string items = c.items;
    EXPECT_EQ(nuvhost::ApplyOptions(session, items, &error), c.accepted) << items;
    const std::string name = nuvhost::ToUpper(items.substr(0, items.find('=')));
    const std::string value = items.substr(items.find('=') + 1);
    if (c.accepted) {
      EXPECT_EQ(session.Option(name).value_or(""), value) << items;
    } else {
      EXPECT_NE(error.find(name), std::string::npos) << error;
      EXPECT_NE(error.find("The value " + value + " of "), std::string::npos) << error;
      EXPECT_EQ(session.Option(name).value_or(""), name == "CPUCOUNT" ? "2" : "1") << items;
    }
  }
}

// A name that is no system option (a misspelling) would change nothing:
// it is refused with a message that names it and lists the options.
TEST(ProgramRunner, AnUnknownSystemOptionIsRefused) {
  for (const char* items : {"cpucuont=2", "linesize=80", "threads=1 nosuch=1"}) {
    nuvhost::Session session;
    std::string error;
    EXPECT_FALSE(nuvhost::ApplyOptions(session, items, &error)) << items;
    EXPECT_NE(error.find("is not known; the options are VALIDVARNAME"), std::string::npos) << error;
  }
  nuvhost::Session session;
  std::string error;
  EXPECT_TRUE(nuvhost::ApplyOptions(session, "validvarname=any debug=1 formchar='|' ozrgraphics=on", &error))
      << error;
}

TEST(ProgramRunner, ExitCodes) {
  EXPECT_EQ(nuvhost::ExitCodeFor({0, false}), 0);
  EXPECT_EQ(nuvhost::ExitCodeFor({4, false}), 1);
  EXPECT_EQ(nuvhost::ExitCodeFor({112, false}), 2);
  EXPECT_EQ(nuvhost::ExitCodeFor({-5, false}), 2);
  EXPECT_EQ(nuvhost::ExitCodeFor({0, true}), 3);
}

}  // namespace

namespace {

TEST(ProgramReader, CommentInsideAStatementKeepsItsLineBreaks) {
  nuvhost::Program program = nuvhost::ReadProgram(
      "proc kestrel data=a /* one\ntwo\nthree */ ;\nmodel y = x;\n");
  ASSERT_TRUE(program.errors.empty());
  const std::string& text = program.steps[0].statements[0].text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(program.steps[0].statements[1].line, 4);
}

// A directory or a missing file is not a program: the reason is given and
// nothing is run.
TEST(ProgramFile, DirectoriesAndMissingFilesAreNotPrograms) {
  const testing_support::PrivateDirectory private_directory("program-file");
  const std::filesystem::path& directory = private_directory.path();
  std::string error;
  EXPECT_FALSE(nuvhost::ReadProgramFile(directory.string(), &error).has_value());
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(nuvhost::ReadProgramFile((directory / "absent.nuv").string(), &error).has_value());
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  std::ofstream(directory / "p.nuv") << "proc merlin data=a; model y = x; run;\n";
  const auto text = nuvhost::ReadProgramFile((directory / "p.nuv").string(), &error);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "proc merlin data=a; model y = x; run;\n");
}

// A program larger than the limit (a device that never ends among them) or
// one that is not text is refused with the reason, after reading no more
// than the limit. The limit nuv uses is 64 MB; a smaller one keeps the
// cases quick.
TEST(ProgramFile, HugeAndBinaryFilesAreNotPrograms) {
  EXPECT_EQ(nuvhost::kLargestProgramBytes, std::size_t{64} * 1024 * 1024);
  constexpr std::size_t kLimit = 1024 * 1024;
  const testing_support::PrivateDirectory private_directory("program-kind");
  const std::filesystem::path& directory = private_directory.path();
  std::string error;
  EXPECT_FALSE(nuvhost::ReadProgramFile("/dev/zero", &error, kLimit).has_value());
  EXPECT_NE(error.find("/dev/zero is larger than 1 MB"), std::string::npos) << error;
  {
    std::ofstream binary(directory / "b.nuv", std::ios::binary);
    binary << "proc kestrel;" << '\0' << "\x7f"
           << "ELF";
  }
  error.clear();
  EXPECT_FALSE(nuvhost::ReadProgramFile((directory / "b.nuv").string(), &error).has_value());
  EXPECT_NE(error.find("b.nuv is not a text file (byte 14 is a NUL byte)"), std::string::npos) << error;
  // Exactly at the limit is still read; one byte more is not.
  const std::string statement = "proc kestrel data=a; model y = x; run;\n";
  std::string largest;
  while (largest.size() + statement.size() <= kLimit) largest += statement;
  largest.append(kLimit - largest.size(), ' ');
  std::ofstream(directory / "l.nuv", std::ios::binary) << largest;
  error.clear();
  const auto text = nuvhost::ReadProgramFile((directory / "l.nuv").string(), &error, kLimit);
  ASSERT_TRUE(text.has_value()) << error;
  EXPECT_EQ(*text, largest);
  std::ofstream(directory / "l.nuv", std::ios::binary | std::ios::app) << ' ';
  EXPECT_FALSE(nuvhost::ReadProgramFile((directory / "l.nuv").string(), &error, kLimit).has_value());
  EXPECT_NE(error.find("l.nuv is larger than 1 MB"), std::string::npos) << error;
}

// A report that could not be written fails the run even when every step
// succeeded; an unreadable program still says 3.
TEST(ProgramFile, UnwrittenReportFailsTheRun) {
  nuvhost::RunOutcome outcome;
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 0);
  outcome.report_unwritten = true;
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 2);
  outcome.worst_completion = 4;
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 2);
  outcome.program_unreadable = true;
  EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 3);
}

}  // namespace
