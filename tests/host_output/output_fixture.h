/*
 * Puts a step with an open output session around each test and sends attribute arrays through the
 * module's CallObjectMethod. SetUp connects the registry, the host object and the current session
 * before it opens the output session. That session yields the manager, and the helpers then use
 * the manager to open groups and to create, bind and publish tables. A call hands its result back
 * in an out attribute of the array it was given, so the helpers read it from a fixed index. What
 * the step wrote can be read as items, as JSON or as listing text. TearDown ends the step before
 * it clears the global pointers.
 */
#pragma once
// A step with an open output session, reached the way the module reaches
// it: through the host object's service root (the module's call stubs) and
// the method tables (the module's CallObjectMethod).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/listing.h"
#include "host/core/service_families.h"
#include "host/core/service_registry.h"
#include "host/core/session.h"
#include "host/output/json_writer.h"
#include "host/output/output_document.h"
#include "host/output/output_services.h"
#include "interface/output_delivery.h"
#include "json_reader.h"
#include "module/host/module_globals.h"
#include "module/host/output.h"

namespace ozr_test {

namespace key = nuv::key;

inline constexpr std::uint16_t kColumnType = 103;
inline constexpr std::uint16_t kCell = 285;
inline constexpr std::uint16_t kTextLength = 289;
inline constexpr std::uint16_t kValue = 287;
inline constexpr std::uint16_t kEntryColumn = 376;
inline constexpr std::uint16_t kFormat = 340;
inline constexpr std::uint16_t kHeading = 267;
inline constexpr std::uint16_t kCreateFlag = 148;
inline constexpr std::uint16_t kBoundObject = 504;
inline constexpr std::uint16_t kTitle = 378;
inline constexpr std::uint16_t kVariableName = 311;

// The attribute starts zeroed, so fields not set here hold zero. The object field is a plain
// void*, hence the const_cast; a caller passing a truly const object relies on the called method
// not writing through it.
inline nuv::OutputAttribute PointerAttribute(std::uint16_t key, std::uint16_t type, const void* pointer) {
  nuv::OutputAttribute a{};
  a.key = key;
  a.type = type;
  a.object = const_cast<void*>(pointer);
  return a;
}
inline nuv::OutputAttribute CellAttribute(const void* cell) { return PointerAttribute(kCell, 17, cell); }
// Builds the attribute with the module's own helper and changes only its type, so key and value
// stay where that helper puts them.
inline nuv::OutputAttribute IntValueAttribute(std::uint16_t key, std::int32_t value) {
  nuv::OutputAttribute a = kestrel::IntAttribute(key, value);
  a.type = 4;
  return a;
}

class OutputStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nuvhost::InstallOutputServices(registry_);
    host_.service_root = registry_.Root();
    // host_ keeps a raw pointer into usage_; both are members, so the bytes live as long as the
    // host object.
    host_.usage_flags = usage_.data();
    kestrel::Globals().host = &host_;
    nuvhost::Session::SetCurrent(&session_);
    session_.BeginStep("kestrel");
    nuvhost::Listing().SetStream(&listing_);
    // A fatal failure here or below skips the test body, but TearDown still runs, so it must cope
    // with a half-made fixture.
    ASSERT_EQ(kestrel::HostOutputOpen(&output_session_, nullptr, nullptr), 0);
    manager_ = MakeManager();
    ASSERT_NE(manager_, nullptr);
  }

  void TearDown() override {
    // The step's clean-up and final flush need the listing stream, the host and the current
    // session, so all three are detached only afterwards. They point at members that die with the
    // fixture.
    EndStep();
    nuvhost::Listing().SetStream(nullptr);
    kestrel::Globals().host = nullptr;
    nuvhost::Session::SetCurrent(nullptr);
  }

  // The step ends as the host ends it: clean-up, then the listing flushed.
  void EndStep() {
    // A test may end the step itself to look at the finished result; the call from TearDown then
    // does nothing.
    if (ended_) return;
    ended_ = true;
    session_.RunStepCleanup();
    nuvhost::Listing().Flush();
    session_.EndStep(0);
  }

  void* MakeManager() {
    nuv::OutputAttribute attributes[] = {
        kestrel::TextAttribute(key::kClass, "ozr"), kestrel::TextAttribute(key::kKind, "manager"),
        kestrel::ObjectOutAttribute(key::kObjectOut), kestrel::IntAttribute(key::kMessageGroup, 328)};
    if (Call(output_session_, nuv::method::kCreateObject, attributes) != 0) return nullptr;
    // Index 2 is the out attribute's place in the array above, so reordering the array means
    // changing the index too.
    return attributes[2].object;
  }

  template <std::size_t N>
  std::int32_t Call(void* object, int method, nuv::OutputAttribute (&attributes)[N]) {
    // N is deduced from the array, so the count cannot disagree with it. The array comes in by
    // reference, which lets the caller read what the call stored in its out attributes.
    return kestrel::CallObjectMethod(object, nullptr, method, N, attributes);
  }
  std::int32_t Call(void* object, int method) {
    return kestrel::CallObjectMethod(object, nullptr, method, 0, nullptr);
  }
  std::int32_t Release(void* object) { return kestrel::ReleaseOutputObject(object); }

  void* OpenGroup(const char* name) {
    nuv::OutputAttribute attributes[] = {
        kestrel::ObjectOutAttribute(key::kObjectOut),
        kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText(name)), kestrel::IntAttribute(435, 0),
        kestrel::TextValueAttribute(key::kLabel, kestrel::HostOutputTextFromMessage(328, 300))};
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function.
    // After a failed call the test goes on with whatever the out attribute holds.
    EXPECT_EQ(Call(manager_, nuv::method::kOpenGroup, attributes), 0);
    return attributes[0].object;
  }

  // A data table created as the result tables create one.
  void* CreateDataTable(const char* name, int label_group, int label_number) {
    nuv::OutputAttribute attributes[] = {
        kestrel::TextAttribute(key::kClass, "ozr"),
        kestrel::TextAttribute(key::kKind, "data"),
        kestrel::ObjectOutAttribute(key::kObjectOut),
        kestrel::IntAttribute(kCreateFlag, -1),
        kestrel::TextValueAttribute(key::kLabel,
                                    kestrel::HostOutputTextFromMessage(label_group, label_number)),
        kestrel::TextValueAttribute(key::kName, kestrel::HostOutputText(name))};
    EXPECT_EQ(Call(manager_, nuv::method::kCreateObject, attributes), 0);
    return attributes[2].object;
  }

  void* Bind(void* table, const char* template_path) {
    // The same key appears twice: the first entry receives the bound object and the second passes
    // the table in. The result is read from index 0, so their order matters.
    nuv::OutputAttribute attributes[] = {
        kestrel::ObjectOutAttribute(key::kPublishedObject),
        kestrel::ObjectAttribute(key::kPublishedObject, table),
        kestrel::TextValueAttribute(key::kTemplatePath, kestrel::HostOutputText(template_path))};
    EXPECT_EQ(Call(manager_, nuv::method::kTableFromTemplate, attributes), 0);
    return attributes[0].object;
  }

  std::int32_t Publish(void* bound) {
    nuv::OutputAttribute attributes[] = {kestrel::ObjectAttribute(key::kPublishedObject, bound)};
    // The status is returned unchecked, so a test can expect a refusal as well as a success.
    return Call(manager_, nuv::method::kPublish, attributes);
  }

  // Reads the step begun last, so a step must exist; the reference points into session_ and is not
  // a copy.
  const std::vector<nuvhost::OutputItem>& Items() const { return session_.steps().back()->output->items(); }
  JsonValue Json() const { return ParseJson(nuvhost::SessionJson(session_)); }
  std::string ListingText() {
    // Text still held by the listing must reach listing_ before the string is taken.
    nuvhost::Listing().Flush();
    return listing_.str();
  }

  nuvhost::ServiceRegistry registry_;
  nuv::HostObject host_{};
  std::array<std::uint8_t, nuv::kServiceTableCount> usage_{};
  nuvhost::Session session_;
  std::ostringstream listing_;
  void* output_session_ = nullptr;
  void* manager_ = nullptr;
  bool ended_ = false;
};

}  // namespace ozr_test
