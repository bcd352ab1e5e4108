/*
 * Makes the block that carries a step's state to the grammar callbacks. CreateProcedureContext
 * takes it from the host's default pool, zeroes it, hangs it on the running task's context record,
 * attaches the step to the session and stores the host's step records in it.
 * CurrentProcedureContext reads that same slot, so it must run after the creation to get this
 * step's block.
 */
#include "procedure/statements/procedure_context.h"

#include <cstring>
#include <string>

#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kPutModeStepStart = -2;

nuv::StepContextRecord* StepContextSlotRecord() { return Host()->task->link->context_record; }

// Upper-cases through the session's collation when it has one, otherwise
// through the host's translation table.
std::string UpperCase(const char* text, std::size_t length) {
  std::string upper(text, length);
  nuv::HostObject* host = Host();
  if (host->national_language != nullptr && host->national_language->collation != nullptr) {
    HostUpcase(text, static_cast<int>(length), upper.data());
    return upper;
  }
  for (char& c : upper) c = static_cast<char>(host->upcase_table[static_cast<unsigned char>(c)]);
  return upper;
}

// An empty text counts as blank. The cast to unsigned char keeps bytes above 127 from becoming
// negative table indexes.
bool IsBlankText(const char* text) {
  const std::uint8_t* classes = Host()->char_class_table;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((classes[static_cast<unsigned char>(*p)] & nuv::kCharClassBlank) == 0) return false;
  }
  return true;
}

}  // namespace

nuv::ProcedureContext* CurrentProcedureContext() {
  return static_cast<nuv::ProcedureContext*>(StepContextSlotRecord()->procedure_context);
}

nuv::ProcedureContext* CreateProcedureContext() {
  nuv::HostPool* pool = Host()->default_pool;
  auto* context = static_cast<nuv::ProcedureContext*>(
      AllocateHostBlock(pool, sizeof(nuv::ProcedureContext), kPoolFlagsStep));
  // Later code tests fields of the context before setting them.
  std::memset(context, 0, sizeof *context);
  // From here on CurrentProcedureContext returns the new block, already zeroed.
  StepContextSlotRecord()->procedure_context = context;

  void* session = CurrentSession();
  HostStepAttach(session);
  HostListingState(session, &context->listing_state);
  context->step_record_b = HostStepRecordB();
  context->step_record_a = HostStepRecordA();
  context->step_record_c = HostStepRecordC();
  HostPutSetMode(kPutModeStepStart);

  const char* debug = HostOptionValue("DEBUG");
  if (debug == nullptr || *debug == '\0' || IsBlankText(debug)) return context;
  const std::string upper = UpperCase(debug, std::strlen(debug));
  // A substring search: "syn,sem" is upper-cased to "SYN,SEM" and sets both traces. Without a
  // usable DEBUG value both stay 0 from the memset.
  context->syntax_trace = upper.find("SYN") != std::string::npos ? 1 : 0;
  context->semantic_trace = upper.find("SEM") != std::string::npos ? 1 : 0;
  return context;
}

}  // namespace kestrel
