// Method lookup through output-object tables and the reaction to failed
// output calls.
#include <gtest/gtest.h>

#include <array>

#include "host/core/step_exit.h"
#include "module/host/output.h"
#include "support/test_host.h"

namespace {

std::int32_t ReturnConstant(void*, void*, std::int64_t constant, std::int64_t, nuv::OutputAttribute*) {
  return static_cast<std::int32_t>(constant);
}

struct Tables {
  // Mask 3: methods 5 and 9 share bucket 1.
  nuv::MethodHandlerRecord own5{&ReturnConstant, {}, 105, 0};
  nuv::MethodHandlerRecord own9{&ReturnConstant, {}, 109, 0};
  nuv::MethodHandlerRecord parent5{&ReturnConstant, {}, 205, 0};
  nuv::MethodHandlerRecord parent7{&ReturnConstant, {}, 207, 0};
  nuv::ObjectMethodEntry e9{nullptr, nullptr, &own9, 9, 0};
  nuv::ObjectMethodEntry e5{&e9, nullptr, &own5, 5, 0};
  nuv::ObjectMethodEntry p7{nullptr, nullptr, &parent7, 7, 0};
  nuv::ObjectMethodEntry p5{nullptr, nullptr, &parent5, 5, 0};
  std::array<nuv::ObjectMethodEntry*, 4> own_buckets{nullptr, &e5, nullptr, nullptr};
  std::array<nuv::ObjectMethodEntry*, 4> parent_buckets{nullptr, &p5, nullptr, &p7};
  nuv::ObjectMethodTable parent{};
  nuv::ObjectMethodTable own{};
  nuv::OutputObjectHeader object{&own};
  Tables() {
    parent.buckets = parent_buckets.data();
    parent.bucket_mask = 3;
    own.parent = &parent;
    own.buckets = own_buckets.data();
    own.bucket_mask = 3;
  }
};

TEST(OutputMethods, LookupWalksBucketsAndParents) {
  Tables t;
  struct Case {
    int method;
    std::int32_t expected;
  } cases[] = {
      {5, 105},                    // in both tables: the object's own wins
      {9, 109},                    // second entry of the bucket's chain
      {7, 207},                    // only in the parent
      {13, nuv::kMethodNotFound},  // bucket 1 but no such number anywhere
      {2, nuv::kMethodNotFound},   // empty bucket everywhere
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kestrel::CallObjectMethod(&t.object, nullptr, c.method, 0, nullptr), c.expected)
        << "method " << c.method;
  }
  // An explicit table starts the search there.
  EXPECT_EQ(kestrel::CallObjectMethod(&t.object, &t.parent, 5, 0, nullptr), 205);
}

TEST(OutputMethods, NotShownStatusLetsTheStepGoOn) {
  testing_support::TestHost test;
  EXPECT_EQ(kestrel::ReportOutputError(static_cast<std::int32_t>(0x8001F835u)), 0x1F800);
  EXPECT_EQ(test.session.current_step()->log.size(), 1u);
}

TEST(OutputMethods, AnyOtherFailureEndsTheStepWith120) {
  testing_support::TestHost test;
  try {
    kestrel::ReportOutputError(static_cast<std::int32_t>(0x8001F836u));
    FAIL() << "the step must end";
  } catch (const nuvhost::StepExit& exit) {
    EXPECT_EQ(exit.code, 120);
  }
}

}  // namespace
