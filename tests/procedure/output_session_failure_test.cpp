// A step whose output session cannot be opened ends at once with the host's
// status as its completion code (a negative number), after the host's ERROR
// line saying why, and nuv's exit status says the run failed. Such a run
// once exited 0: the run's worst completion was taken as the largest code,
// which a negative one never is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/output/status_text.h"
#include "host/program/program_runner.h"
#include "interface/service_slots.h"
#include "tests/support/program_fixture.h"

namespace kestrel {
namespace {

int RefuseOutputOpen(nuv::Handle* /*out_session*/, nuv::Handle /*session*/, nuv::TaskRecord* /*task*/) {
  return nuvhost::ozr_status::kNoSession;
}

class OutputSessionFailure : public testing_support::ProgramTest {
 protected:
  OutputSessionFailure() : ProgramTest("output_open") {
    std::ofstream(directory_ / "d.csv") << "y,x\n1,2\n2,3\n3,5\n4,4\n5,7\n";
    auto& registry = host_.host->registry();
    registry.Install<nuv::svc::OutputOpen>(&RefuseOutputOpen);
    host_.host->host_object()->service_root = registry.Root();
  }
};

TEST_F(OutputSessionFailure, EndsTheStepWithTheHostStatusAndTheRunFails) {
  for (const std::string& program :
       {std::string("proc kestrel data=d; model y = x; run;"),
        std::string(
            "proc kestrel data=d; model y = x; run;\nproc kestrel data=d noprint; model y = x; run;")}) {
    const nuvhost::RunOutcome outcome = nuvhost::RunProgram(*host_.host, host_.session,
                                                            nuvhost::ReadProgram(program));
    const nuvhost::StepRecord& step = *host_.session.steps().back();
    EXPECT_EQ(step.completion, nuvhost::ozr_status::kNoSession);
    int errors = 0;
    for (const nuvhost::LogEntry& entry : step.log) {
      if (entry.level == nuvhost::LogLevel::Error &&
          entry.text == nuvhost::DescribeOutputStatus(nuvhost::ozr_status::kNoSession))
        ++errors;
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(nuvhost::ExitCodeFor(outcome), 2) << program;
  }
}

}  // namespace
}  // namespace kestrel
