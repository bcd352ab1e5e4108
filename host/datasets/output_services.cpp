// Table 203: output data sets, their variable definitions and writers, and
// deletion of members.
#include <cstring>
#include <mutex>

#include "host/datasets/data_set_operations.h"
#include "host/datasets/output_writer.h"
#include "host/datasets/registry.h"
#include "host/datasets/service_report.h"
#include "host/datasets/services.h"
#include "host/datasets/step_groups.h"
#include "host/datasets/value_text.h"
#include "host/datasets/whole_groups.h"

namespace nuvhost::dataset_services {

namespace {

constexpr char kMemberTypeData[] = "DATA";
// At most this many characters of the member type are looked at, so a full field of 8 without a
// closing NUL is not read past its end.
constexpr std::size_t kMemberTypeLength = 8;

// Hands back what ReportFailure returns, so a service can return this call directly. The service
// name is passed in because several services share the text.
int NotAWriter(const char* service, const void* handle) {
  return ReportFailure(ds_status::kInvalidHandle,
                       std::string(service) + ": " + HandleText(handle) +
                           " is not the variable definitions (writer) of an open output data set");
}

// The data-set name of a name record: an 8-character library field (blank:
// WORK) and a member of the given length.
Outcome NameFromRecord(const nuv::DataSetNameRecord* record, DataSetName* name) {
  if (record == nullptr) return Outcome::Fail(ds_status::kInvalidArgument, "no name record was given");
  const std::string_view library(record->library, sizeof record->library);
  const std::size_t length = record->member_length;
  // This test must come before the length is used below: there it bounds the read of the member
  // field, and a larger value would run past the array.
  if (length > sizeof record->member) {
    return Outcome::Fail(ds_status::kInvalidName,
                         "the member name length " + std::to_string(length) + " exceeds 32 characters");
  }
  // A length of 0 means the member field is blank-padded to its full width.
  const std::size_t field = length != 0 ? length : sizeof record->member;
  // The length is an upper bound, and a NUL ends the name sooner: length 8 over "ABC" and a NUL
  // gives "ABC", while length 5 over "SALES" followed by other bytes gives "SALES".
  const std::string_view member(record->member, strnlen(record->member, field));
  // The library field may use all its 8 characters and then has no NUL, so the search for one
  // stops at the size of the field.
  return MakeDataSetName(library.substr(0, strnlen(record->library, sizeof record->library)), member, name);
}

// Name and label of a variable description (lengths as given, or up to a NUL).
std::string DescriptionName(const nuv::VariableAttributes& description) {
  if (description.name == nullptr) return {};
  // Without a given length the search goes one character past the longest name allowed. A name
  // that is too long thus comes out one character over the maximum instead of being cut to one
  // that looks valid.
  const std::size_t length = description.name_length != 0
                                 ? description.name_length
                                 : strnlen(description.name, kMaxVariableNameLength + 1);
  return std::string(TrimBlanks(std::string_view(description.name, length)));
}

// The label's length is taken as it stands, so 0 gives an empty label. Trailing blanks go, while
// leading ones stay part of the label; a name loses both.
std::string DescriptionLabel(const nuv::VariableAttributes& description) {
  if (description.label == nullptr) return {};
  return std::string(TrimTrailingBlanks(std::string_view(description.label, description.label_length)));
}

}  // namespace

// Registers a new output data set and returns its handle. The registry's mutex is taken inside the
// guarded body and held until it returns, as the functions named "Locked" need; an exception frees
// it on the way out to GuardService. The caller's slot is cleared before the name is read, so a
// later failure leaves a null handle and not an old one.
int DataSetCreate(Handle* out_data_set, const nuv::DataSetNameRecord* record) {
  return GuardService("HostDataSetCreate", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    if (out_data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostDataSetCreate: no handle slot was given");
    }
    *out_data_set = nullptr;
    DataSetName name;
    if (Outcome named = NameFromRecord(record, &name); !named.ok()) {
      // NameFromRecord also serves HostMemberDelete and does not know its caller, so the service
      // name is put in front here.
      named.message = "HostDataSetCreate: " + named.message;
      return ReportFailure(named);
    }
    OutputDataSet* data_set = nullptr;
    if (Outcome created = CreateOutputLocked(name, &data_set); !created.ok()) return ReportFailure(created);
    *out_data_set = data_set->handle();
    return ds_status::kOk;
  });
}

int OutputVariablesBegin(Handle handle, int count, int, Handle* out_definitions) {
  return GuardService("HostOutputVariablesBegin", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    OutputDataSet* data_set = Registry::Instance().FindOutput(handle);
    if (data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle, "HostOutputVariablesBegin: " + HandleText(handle) +
                                                          " is not an open output data set");
    }
    // Checked before BeginDefinitions, so that a call without a slot leaves the data set as it
    // was.
    if (out_definitions == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostOutputVariablesBegin: no definitions slot was given");
    }
    // The slot is written after the definitions have begun; on failure it keeps the value the
    // caller had in it.
    if (Outcome begun = BeginDefinitions(*data_set, count); !begun.ok()) return ReportFailure(begun);
    *out_definitions = data_set->WriterHandle();
    return ds_status::kOk;
  });
}

// Works on the caller's record alone, so it needs neither the registry nor its lock.
int VariableDescInit(nuv::VariableAttributes* description, int kind) {
  if (description == nullptr) {
    return ReportFailure(ds_status::kInvalidArgument, "HostVariableDescInit: no record was given");
  }
  *description = nuv::VariableAttributes{};
  // Any kind other than the character one gives a numeric description; an unknown kind is not
  // reported.
  const bool character = kind == nuv::kVariableCharacter;
  description->type = character ? nuv::kVariableCharacter : nuv::kVariableNumeric;
  // A character variable's length is not known here and starts at 0, whereas a number has its
  // fixed length at once.
  description->length = character ? 0 : kNumericLength;
  return ds_status::kOk;
}

// Adds one variable and records where its values are to come from; no value is read here. The
// source is either an address in the caller's memory or a numbered variable of an open input data
// set.
int OutputVariableAdd(Handle definitions, const nuv::VariableAttributes* description, int source_number,
                      const void* value_address, int, int, Handle source_data_set) {
  return GuardService("HostOutputVariableAdd", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    Registry& registry = Registry::Instance();
    OutputDataSet* data_set = registry.FindWriter(definitions);
    if (data_set == nullptr) return NotAWriter("HostOutputVariableAdd", definitions);
    const std::string where = "HostOutputVariableAdd (data set " + data_set->Display() + "): ";
    if (description == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, where + "no variable description");
    }
    // Taken before the checks below so that their messages can name the variable.
    const std::string name = DescriptionName(*description);
    const bool character = description->type == nuv::kVariableCharacter;
    if (!character && description->type != nuv::kVariableNumeric) {
      return ReportFailure(ds_status::kInvalidArgument, where + "variable '" + name + "' has type " +
                                                            std::to_string(description->type) +
                                                            " (1 or 2 expected)");
    }
    ValueBinding binding;
    // An address wins: when one is given, the source data set and variable number are not looked
    // at, and may be invalid.
    if (value_address != nullptr) {
      binding.address = value_address;
    } else {
      const InputDataSet* source = registry.FindInput(source_data_set);
      if (source == nullptr) {
        return ReportFailure(ds_status::kInvalidArgument,
                             where + "variable '" + name +
                                 "' has neither a value address nor an open input data set to "
                                 "take its value from");
      }
      const VariableEntry* source_variable = source->Variable(source_number);
      // The null test must stand first, as the type is read through the same pointer. A number
      // with no variable behind it is reported as an invalid argument, and a numeric description
      // pointed at a character variable as a type mismatch.
      if (source_variable == nullptr || source_variable->is_character != character) {
        return ReportFailure(
            source_variable == nullptr ? ds_status::kInvalidArgument : ds_status::kTypeMismatch,
            where + "variable '" + name + "' is to take its value from variable " + "number " +
                std::to_string(source_number) + " of " + source->Display() +
                (source_variable == nullptr ? ", which does not exist" : ", which is of the other type"));
      }
      binding.source = source_data_set;
      binding.source_id = source->id;
      binding.source_number = source_number;
    }
    // The length is passed on as described: a character description still as VariableDescInit left
    // it arrives with length 0.
    const Outcome added = AddOutputVariable(*data_set, name, DescriptionLabel(*description), character,
                                            description->length, binding);
    return added.ok() ? ds_status::kOk : ReportFailure(added);
  });
}

// Adds variables of an input data set in the order of the list, each with the name, label, type
// and length it has there. Since the type comes from the source itself, the type comparison of
// OutputVariableAdd is not needed.
int OutputVariablesCopy(Handle definitions, Handle source_handle, const std::int32_t* numbers, int count,
                        int) {
  return GuardService("HostOutputVariablesCopy", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    Registry& registry = Registry::Instance();
    OutputDataSet* data_set = registry.FindWriter(definitions);
    if (data_set == nullptr) return NotAWriter("HostOutputVariablesCopy", definitions);
    const InputDataSet* source = registry.FindInput(source_handle);
    // A count of 0 is accepted even without a list: the loop then does nothing and the call
    // succeeds.
    if (source == nullptr || count < 0 || (count > 0 && numbers == nullptr)) {
      return ReportFailure(ds_status::kInvalidArgument,
                           "HostOutputVariablesCopy (data set " + data_set->Display() +
                               "): no open input data set, a negative count or no variable list");
    }
    // The first failure ends the loop, and nothing here takes back earlier additions: with the
    // numbers 1, 2 and 99, where 99 does not exist, 1 and 2 have been added by the time the call
    // fails.
    for (int i = 0; i < count; ++i) {
      const VariableEntry* variable = source->Variable(numbers[i]);
      if (variable == nullptr) {
        return ReportFailure(ds_status::kInvalidArgument, "HostOutputVariablesCopy: " + source->Display() +
                                                              " has no variable number " +
                                                              std::to_string(numbers[i]));
      }
      // The null address marks the value as coming from the source variable, the counterpart of
      // the address form in OutputVariableAdd.
      const ValueBinding binding{nullptr, source_handle, source->id, numbers[i]};
      const Outcome added = AddOutputVariable(*data_set, variable->name, variable->label,
                                              variable->is_character, variable->length, binding);
      if (!added.ok()) return ReportFailure(added);
    }
    return ds_status::kOk;
  });
}

int OutputVariablesEnd(Handle definitions) {
  return GuardService("HostOutputVariablesEnd", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    OutputDataSet* data_set = Registry::Instance().FindWriter(definitions);
    if (data_set == nullptr) return NotAWriter("HostOutputVariablesEnd", definitions);
    const Outcome ended = EndDefinitions(*data_set);
    return ended.ok() ? ds_status::kOk : ReportFailure(ended);
  });
}

// Writes one row from the bindings recorded earlier, since the call itself brings no values. The
// row's group is noted before the write, and afterwards the row is noted as either written or
// lost.
int WriteObservation(Handle writer, int) {
  return GuardService("HostWriteObservation", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    OutputDataSet* data_set = Registry::Instance().FindWriter(writer);
    if (data_set == nullptr) return NotAWriter("HostWriteObservation", writer);
    // Read once, so that the notes before and after the write concern the same group.
    const std::int64_t group = Registry::Instance().current_group();
    NoteGroupOfNextRow(*data_set, group);
    Outcome written;
    try {
      written = WriteObservationLine(*data_set);
    } catch (...) {
      // A write that throws has lost its row just as one that returns a failure. The loss is noted
      // first, then the exception goes on to GuardService.
      NoteLostRowOfGroup(*data_set, group);
      throw;
    }
    if (!written.ok()) {
      NoteLostRowOfGroup(*data_set, group);
      return ReportFailure(written);
    }
    NoteRowOfGroup(*data_set, group);
    return ds_status::kOk;
  });
}

int WriterRelease(Handle writer) {
  return GuardService("HostWriterRelease", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    OutputDataSet* data_set = Registry::Instance().FindWriter(writer);
    if (data_set == nullptr) return NotAWriter("HostWriterRelease", writer);
    // The data set is still used on the next line, so ReleaseWriter must leave the object itself
    // alive. Closing it is a separate step, made through DataSetClose with the data set's own
    // handle.
    Registry::Instance().ReleaseWriter(data_set);
    data_set->writer_released = true;
    return ds_status::kOk;
  });
}

int DataSetClose(Handle handle, int mode) {
  return GuardService("HostDataSetClose", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    DataSet* data_set = Registry::Instance().FindDataSet(handle);
    if (data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostDataSetClose: " + HandleText(handle) + " is not an open data set");
    }
    // A data set the procedure has no use for (the statement that named it
    // was ignored) is dropped without a file.
    if (mode == nuv::svc::kDataSetCloseDiscard) {
      // Skips CloseLocked altogether. The pointer found above must not be used after this call.
      Registry::Instance().RemoveDataSet(handle);
      return ds_status::kOk;
    }
    // Every mode other than discard ends here.
    const Outcome closed = CloseLocked(*data_set);
    return closed.ok() ? ds_status::kOk : ReportFailure(closed);
  });
}

int MemberDelete(Handle, const nuv::DataSetNameRecord* record, const char* member_type, int, double, int) {
  return GuardService("HostMemberDelete", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    // A field of "DATA" and four blanks without a NUL is read to its 8 characters and trimmed to
    // "DATA". A null pointer becomes an empty type and goes through the same comparison.
    const std::string_view type = member_type == nullptr
                                      ? std::string_view()
                                      : TrimBlanks(std::string_view(member_type,
                                                                    strnlen(member_type, kMemberTypeLength)));
    // Refused before the name is read, so a request for another member type gets no further
    // towards a deletion.
    if (!SameName(type, kMemberTypeData)) {
      return ReportFailure(
          ds_status::kInvalidArgument,
          "HostMemberDelete: member type '" + std::string(type) + "' (only DATA members exist)");
    }
    DataSetName name;
    if (Outcome named = NameFromRecord(record, &name); !named.ok()) {
      named.message = "HostMemberDelete: " + named.message;
      return ReportFailure(named);
    }
    const Outcome deleted = DeleteMemberLocked(name);
    return deleted.ok() ? ds_status::kOk : ReportFailure(deleted);
  });
}

}  // namespace nuvhost::dataset_services
