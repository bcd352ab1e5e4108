#include "host/extensions/nuvnlobr/engine_bridge.h"

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "host/core/session.h"

namespace nuvhost::nuvnlobr {

namespace {

// Option doubles the procedure fills with its defaults: a value whose
// exponent bits are all ones means "not set".
constexpr std::size_t kUnsetDoubles[] = {208, 224, 304, 328, 352, 384, 640};
constexpr std::uint8_t kDirectionMinimise = 1;

void PutInt(std::uint8_t* record, std::size_t at, std::int32_t value) {
  std::memcpy(record + at, &value, sizeof value);
}
void PutDouble(std::uint8_t* record, std::size_t at, double value) {
  std::memcpy(record + at, &value, sizeof value);
}

void NotBuilt(const char* what) {
  Session::Current().Log(LogLevel::Error, std::string("The optimisation engine of this host cannot ") + what +
                                              "; not available yet in this release.");
}

// Options records handed out and not yet given back. A step that ends
// through the host's error exit after loading the bridge never calls the
// release operation; the host then gives the record back at the end of the
// step.
std::set<std::uint8_t*>& LiveOptionRecords() {
  static std::set<std::uint8_t*> live;
  return live;
}

void FreeOptionRecord(std::uint8_t* options) {
  if (LiveOptionRecords().erase(options) != 0) delete[] options;
}

void Release(nuv::EngineBridgeRecord* bridge) {
  if (bridge == nullptr) return;
  FreeOptionRecord(bridge->options);
  bridge->options = nullptr;
  bridge->operations = nullptr;
}

int Run(nuv::EngineBridgeRecord*) {
  NotBuilt("solve an estimation problem");
  return kEngineNotBuilt;
}

int Evaluate(nuv::EngineBridgeRecord*) {
  NotBuilt("evaluate a problem at its solution");
  return kEngineNotBuilt;
}

int Reset(nuv::EngineBridgeRecord*) { return 0; }

// The NLOPTIONS statement is accepted as it stands: no option of it makes
// this host open a file or a connection.
int ApplyOptions(nuv::EngineBridgeRecord*, void*, void*) { return 0; }

int SetUp(nuv::EngineBridgeRecord*, std::int32_t parameter_count) { return parameter_count >= 0 ? 0 : 1; }

constexpr nuv::EngineBridgeOperations kOperations = {
    &Release, &Run, &Reset, &ApplyOptions, &SetUp, {}, &Evaluate,
};

}  // namespace

std::size_t OpenOptionRecords() { return LiveOptionRecords().size(); }

int Enter(nuv::EngineBridgeRecord* bridge, std::int64_t*) {
  if (bridge == nullptr) return 1;
  // Zero-filled, as every block the module receives from this host.
  auto* options = new std::uint8_t[nuv::kBridgeOptionsRecordSize]();
  PutInt(options, nuv::kBridgeOptionsPrintRequest, nuv::kBridgePrintRequestNotGiven);
  for (std::size_t at : kUnsetDoubles) PutDouble(options, at, std::numeric_limits<double>::quiet_NaN());
  options[nuv::kBridgeOptionsDirectionByte] = kDirectionMinimise;
  LiveOptionRecords().insert(options);
  if (Session::HasCurrent()) Session::Current().AtStepEnd([options] { FreeOptionRecord(options); });
  bridge->options = options;
  bridge->operations = &kOperations;
  return 0;
}

}  // namespace nuvhost::nuvnlobr
