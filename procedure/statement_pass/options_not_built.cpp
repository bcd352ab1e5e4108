#include "procedure/statement_pass/options_not_built.h"

#include "interface/kestrel_options.h"
#include "module/host/messages.h"
#include "procedure/settings/option_access.h"
#include "procedure/statements/plot_request.h"

namespace kestrel {

namespace {

using kestrel_options::ModelBit;

bool Bit(const nuv::ParsedStatement& m, ModelBit bit) { return HasBit(m, bit); }

struct OptionNotBuilt {
  const char* name;
  bool kestrel_only;
  bool (*given)(const nuv::ParsedStatement& model);
};

// Remove an entry when its stage is built.
constexpr OptionNotBuilt kNotBuilt[] = {
    {"ARCHTEST", true, [](const nuv::ParsedStatement& m) { return Bit(m, ModelBit::kArchtest); }},
    {"BDS", true, [](const nuv::ParsedStatement& m) { return Bit(m, ModelBit::kBds); }},
    {"RUNS", true, [](const nuv::ParsedStatement& m) { return Bit(m, ModelBit::kRuns); }},
    {"TP", true, [](const nuv::ParsedStatement& m) { return Bit(m, ModelBit::kTp); }},
    {"VNRRANK", true, [](const nuv::ParsedStatement& m) { return Bit(m, ModelBit::kVnrrank); }},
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
