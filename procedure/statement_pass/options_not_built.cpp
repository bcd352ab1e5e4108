#include "procedure/statement_pass/options_not_built.h"

#include "module/host/messages.h"
#include "procedure/settings/option_access.h"
#include "procedure/statements/plot_request.h"

namespace kestrel {

namespace {

// Option bits and slots of the MODEL statement (the numbers the grammars
// give them).
namespace bit {
constexpr int kLagdep = 19, kArchtest = 24, kNormal = 28, kReset = 29, kGodfrey = 33, kBds = 50,
              kVnrrank = 57, kRuns = 58, kTurningPoint = 59;
}
namespace slot {
constexpr int kChowList = 28, kPchowList = 34, kChow = 35, kPchow = 36;
}

bool Bit(const nuv::ParsedStatement& m, int n) { return HasBit(m, n); }
bool Given(const nuv::ParsedStatement& m, int single, int list) {
  return SlotPresent(m, single) || ListCount(m, list) > 0;
}

struct OptionNotBuilt {
  const char* name;
  bool kestrel_only;
  bool (*given)(const nuv::ParsedStatement& model);
};

// Remove an entry when its stage is built.
constexpr OptionNotBuilt kNotBuilt[] = {
    {"GODFREY", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kGodfrey); }},
    {"RESET", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kReset); }},
    {"ARCHTEST", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kArchtest); }},
    {"NORMAL", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kNormal); }},
    {"CHOW=", true, [](const nuv::ParsedStatement& m) { return Given(m, slot::kChow, slot::kChowList); }},
    {"PCHOW=", true, [](const nuv::ParsedStatement& m) { return Given(m, slot::kPchow, slot::kPchowList); }},
    {"BDS", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kBds); }},
    {"RUNS", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kRuns); }},
    {"TP", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kTurningPoint); }},
    {"VNRRANK", true, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kVnrrank); }},
    {"LAGDEP (Durbin's h and t)", false, [](const nuv::ParsedStatement& m) { return Bit(m, bit::kLagdep); }},
};

}  // namespace

std::vector<std::string> OptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel) {
  std::vector<std::string> names;
  for (const OptionNotBuilt& option : kNotBuilt) {
    if (option.kestrel_only && !kestrel) continue;
    if (option.given(model)) names.emplace_back(option.name);
  }
  return names;
}

void NoteOptionsNotBuilt(const nuv::ParsedStatement& model, bool kestrel) {
  for (const std::string& name : OptionsNotBuilt(model, kestrel)) {
    HostLogPrintf("NOTE: The option %s is not available yet in this release; the model is fitted without it.",
                  name.c_str());
  }
}

void NotePlotsNotBuilt(const FitPlotRequest* request) {
  if (request == nullptr || request->plots_option_given == 0 || request->graphics_available == 0) return;
  HostLogPrintf("NOTE: The option PLOTS is not available yet in this release; no graphs are drawn.");
}

bool StatementFollowsModel(const nuv::ParsedStatement& model, char letter) {
  for (const nuv::ParsedStatement* s = model.next; s != nullptr; s = s->next) {
    if (s->name[0] == 'M') return false;
    if (s->name[0] == letter) return true;
  }
  return false;
}

}  // namespace kestrel
