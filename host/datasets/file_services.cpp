// Table 39: utility files, pipe statuses, variable attributes and the state
// bracket around closing a data set.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/datasets/registry.h"
#include "host/datasets/service_report.h"
#include "host/datasets/services.h"
#include "host/datasets/value_text.h"

namespace nuvhost::dataset_services {

namespace {

// The values PipeStatus accepts as its side; they only pick the word "reading" or "writing" in its
// message.
constexpr int kReadingSide = 1;
constexpr int kWritingSide = 4;
constexpr double kLargestFileOffset = 9223372036854775807.0;  // 2^63 - 1 rounds to 2^63

int NotAFile(const char* service, const void* handle) {
  return ReportFailure(ds_status::kInvalidHandle,
                       std::string(service) + ": " + HandleText(handle) + " is not an open utility file");
}

// The reason is taken from errno, so call this straight after the stdio call that failed, before
// another library call can change it.
int FileFailure(const char* service, const UtilityFile& file, const std::string& what) {
  return ReportFailure(ds_status::kUtilityFileFailed, std::string(service) + ": utility file " + file.name +
                                                          ": " + what + ": " + std::strerror(errno));
}

// A stream that switches between reading and writing must be positioned in
// between; seeking by 0 from the current position does it.
bool SwitchTo(UtilityFile& file, UtilityFile::LastOperation next) {
  // Two reads in a row, or the first operation after SeekTo, need no positioning. When the seek
  // fails, last keeps the old direction, so the next attempt positions again.
  if (file.last != UtilityFile::LastOperation::None && file.last != next) {
    if (::fseeko(file.stream, 0, SEEK_CUR) != 0) return false;
  }
  file.last = next;
  return true;
}

// Takes the registry's lock itself, so both seek services call it without holding that lock.
int SeekTo(const char* service, Handle handle, std::int64_t offset) {
  std::unique_lock lock(Registry::Instance().mutex());
  UtilityFile* file = Registry::Instance().FindFile(handle);
  if (file == nullptr) return NotAFile(service, handle);
  if (offset < 0) {
    return ReportFailure(ds_status::kInvalidArgument, std::string(service) + ": utility file " + file->name +
                                                          ": negative offset " + std::to_string(offset));
  }
  // An offset beyond the end is not refused here: a read there gives kReadPastEnd, and a write
  // leaves a gap that reads as zero bytes.
  if (::fseeko(file->stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return FileFailure(service, *file, "cannot position at byte " + std::to_string(offset));
  }
  // The seek just done is the positioning needed between reading and writing, so either may follow
  // without another one.
  file->last = UtilityFile::LastOperation::None;
  return ds_status::kOk;
}

}  // namespace

// Creates the file and hands its ownership to the registry in exchange for the handle. *out_file
// is cleared before the file is created, so after a failure there the caller finds null and not an
// old handle.
int FileOpen(Handle* out_file, const nuv::UtilityFileOptions* options) {
  return GuardService("HostFileOpen", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    if (out_file == nullptr) {
      return ReportFailure(ds_status::kInvalidArgument, "HostFileOpen: no handle slot was given");
    }
    *out_file = nullptr;
    auto file = std::make_unique<UtilityFile>();
    file->name = "UTILITY";
    if (options != nullptr) {
      // The name may fill its whole array without a terminator, so strnlen bounds the scan. A name
      // of blanks only leaves "UTILITY".
      const std::string_view name = TrimBlanks(
          std::string_view(options->name, strnlen(options->name, sizeof options->name)));
      if (!name.empty()) file->name = std::string(name);
    }
    // An anonymous temporary file: the system removes it when it is closed,
    // even if the process ends without closing it.
    file->stream = std::tmpfile();
    if (file->stream == nullptr) {
      return ReportFailure(ds_status::kUtilityFileFailed, "HostFileOpen: cannot create the utility file " +
                                                              file->name + ": " + std::strerror(errno));
    }
    *out_file = Registry::Instance().AddFile(std::move(file));
    return ds_status::kOk;
  });
}

int FileClose(Handle handle, int) {
  return GuardService("HostFileClose", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    UtilityFile* file = Registry::Instance().FindFile(handle);
    if (file == nullptr) return NotAFile("HostFileClose", handle);
    // The stream is taken out of the entry and the name copied first, because the entry must not
    // be touched after RemoveFile.
    std::FILE* stream = file->stream;
    file->stream = nullptr;
    const std::string name = file->name;
    Registry::Instance().RemoveFile(handle);
    // fclose writes out what is still buffered, so the failure of an earlier write may first show
    // here. The handle is already gone by then, and the close cannot be repeated.
    if (std::fclose(stream) != 0) {
      return ReportFailure(ds_status::kUtilityFileFailed,
                           "HostFileClose: utility file " + name + ": " + std::strerror(errno));
    }
    return ds_status::kOk;
  });
}

int FileSeek(Handle handle, std::int64_t offset) {
  return GuardService("HostFileSeek", [&]() -> int { return SeekTo("HostFileSeek", handle, offset); });
}

int FileSeekLarge(Handle handle, double offset) {
  return GuardService("HostFileSeekLarge", [&]() -> int {
    // Tested before the cast, which is undefined for NaN, infinities and values that 64 bits
    // cannot hold. The bound is exclusive because the constant is 2^63 itself:
    // 9223372036854774784, the next double below it, passes. 1.5 fails because its floor is 1.
    if (!std::isfinite(offset) || offset < 0 || offset != std::floor(offset) ||
        offset >= kLargestFileOffset) {
      return ReportFailure(ds_status::kInvalidArgument, "HostFileSeekLarge: " + NumberText(offset) +
                                                            " is not a byte offset (a whole number from 0)");
    }
    return SeekTo("HostFileSeekLarge", handle, static_cast<std::int64_t>(offset));
  });
}

int FileRead(Handle handle, void* buffer, std::int64_t length) {
  return GuardService("HostFileRead", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    UtilityFile* file = Registry::Instance().FindFile(handle);
    if (file == nullptr) return NotAFile("HostFileRead", handle);
    if (length < 0 || (length > 0 && buffer == nullptr)) {
      return ReportFailure(ds_status::kInvalidArgument, "HostFileRead: utility file " + file->name +
                                                            ": length " + std::to_string(length) +
                                                            " or the buffer is not usable");
    }
    // Reading nothing succeeds even with a null buffer or at the end of the file, and leaves the
    // stream and its last operation as they were.
    if (length == 0) return ds_status::kOk;
    if (!SwitchTo(*file, UtilityFile::LastOperation::Read)) {
      return FileFailure("HostFileRead", *file, "cannot switch to reading");
    }
    const auto wanted = static_cast<std::size_t>(length);
    const std::size_t got = std::fread(buffer, 1, wanted, file->stream);
    if (got == wanted) return ds_status::kOk;
    if (std::ferror(file->stream)) return FileFailure("HostFileRead", *file, "read failed");
    // A short read without an error means the end was reached. The bytes before it are already in
    // the buffer: asking for 100 with 40 left fills 40 and returns kReadPastEnd. Clearing the end
    // mark leaves the stream usable for later calls.
    std::clearerr(file->stream);
    return ReportFailure(ds_status::kReadPastEnd, "HostFileRead: utility file " + file->name + ": " +
                                                      std::to_string(length) +
                                                      " bytes were asked for but only " +
                                                      std::to_string(got) + " remained before its end");
  });
}

int FileWrite(Handle handle, const void* buffer, std::int64_t length) {
  return GuardService("HostFileWrite", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    UtilityFile* file = Registry::Instance().FindFile(handle);
    if (file == nullptr) return NotAFile("HostFileWrite", handle);
    if (length < 0 || (length > 0 && buffer == nullptr)) {
      return ReportFailure(ds_status::kInvalidArgument, "HostFileWrite: utility file " + file->name +
                                                            ": length " + std::to_string(length) +
                                                            " or the buffer is not usable");
    }
    if (length == 0) return ds_status::kOk;
    if (!SwitchTo(*file, UtilityFile::LastOperation::Write)) {
      return FileFailure("HostFileWrite", *file, "cannot switch to writing");
    }
    const auto size = static_cast<std::size_t>(length);
    // The bytes may still sit in the stream's buffer after this succeeds, so a full disk can go
    // unnoticed until a later seek or close.
    if (std::fwrite(buffer, 1, size, file->stream) != size) {
      return FileFailure("HostFileWrite", *file, "cannot write " + std::to_string(length) + " bytes");
    }
    return ds_status::kOk;
  });
}

int PipeStatus(void* element_or_reader, int status, int side) {
  return GuardService("HostPipeStatus", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    if (element_or_reader == nullptr || (side != kReadingSide && side != kWritingSide)) {
      return ReportFailure(ds_status::kInvalidArgument, "HostPipeStatus: no element or reader, or side " +
                                                            std::to_string(side) +
                                                            " (1 reading or 4 writing expected)");
    }
    Registry& registry = Registry::Instance();
    // The pointer is looked up as an element first, and only when that finds nothing is its memory
    // read as a reader block. The caller must therefore pass one of the two.
    DataSet* data_set = registry.FindDataSet(element_or_reader);
    if (data_set == nullptr) {
      // Not an element: then it is a reader block, whose first word is its element.
      data_set = registry.FindDataSet(static_cast<nuv::ObservationReader*>(element_or_reader)->element);
    }
    if (data_set == nullptr) {
      return ReportFailure(ds_status::kInvalidHandle,
                           "HostPipeStatus: " + HandleText(element_or_reader) +
                               " is neither the pipe element of an open data set nor a reader "
                               "block naming one");
    }
    data_set->element.status = status;
    // Both positive and negative statuses end the pipe. A status of 0 is stored but leaves a
    // kPipeEnd set earlier in place.
    if (status != 0) data_set->element.flags |= nuv::kPipeEnd;
    // Only a negative status is reported as a failure. The service still returns kOk, because
    // recording the status succeeded.
    if (status < 0) {
      const char* text = DescribeHostStatus(status);
      ReportFailure(status, "the data set " + data_set->Display() + " reported status " +
                                std::to_string(status) + " while " +
                                (side == kReadingSide ? "reading" : "writing") +
                                (text != nullptr ? std::string(": ") + text : std::string()));
    }
    return ds_status::kOk;
  });
}

int VariableAttributesOf(Handle handle, int number, nuv::VariableAttributes** out) {
  return GuardService("HostVariableAttributes", [&]() -> int {
    std::unique_lock lock(Registry::Instance().mutex());
    DataSet* data_set = Registry::Instance().FindDataSet(handle);
    if (data_set == nullptr || out == nullptr) {
      return ReportFailure(
          data_set == nullptr ? ds_status::kInvalidHandle : ds_status::kInvalidArgument,
          "HostVariableAttributes: " + HandleText(handle) +
              (data_set == nullptr ? " is not an open data set" : ": no result slot was given"));
    }
    // The caller receives a pointer into the data set's own entry, not a copy: what it writes
    // there changes the variable, and the pointer must not outlive the entry.
    auto* variable = const_cast<VariableEntry*>(data_set->Variable(number));
    if (variable == nullptr) {
      *out = nullptr;
      // Running past the last variable is the normal end of such a count, so no failure is
      // reported.
      return ds_status::kNoSuchVariable;  // callers count variables until this status
    }
    *out = &variable->attributes;
    return ds_status::kOk;
  });
}

// Nothing is saved and both arguments are ignored, so RestoreState has nothing to put back and
// succeeds as well.
int SaveState(void*, int) { return ds_status::kOk; }

int RestoreState(void*, int) { return ds_status::kOk; }

}  // namespace nuvhost::dataset_services
