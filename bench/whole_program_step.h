#pragma once
// Runs a program against a library directory once per benchmark iteration,
// as nuv would: the data set is read from its CSV on the first pass of each
// run, the listing goes to a null stream, and a step that does not end with
// completion 0 marks the benchmark as failed rather than timing an error.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/listing.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/support/test_host.h"

namespace kestrel_bench {

inline void RunProgramOnLibrary(benchmark::State& state, const std::filesystem::path& work_directory,
                                const std::string& text) {
  testing_support::TestHost host;
  host.session.SetLibrary("WORK", work_directory.string());
  std::ofstream null_stream;
  nuvhost::Listing().SetStream(&null_stream);
  const nuvhost::Program program = nuvhost::ReadProgram(text);
  for (auto _ : state) {
    const auto outcome = nuvhost::RunProgram(*host.host, host.session, program);
    if (outcome.worst_completion != 0) state.SkipWithError("the step did not end with 0");
  }
  nuvhost::Listing().SetStream(nullptr);
}

}  // namespace kestrel_bench
