#pragma once
// The host's session: system options, libraries, and the record of every
// step run so far (its log and output objects). Host service routines are
// plain functions the module calls without a context argument, so they reach
// the session through Session::Current().
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/core/listing.h"
#include "interface/step_observer.h"

namespace nuvhost {

enum class LogLevel { Note, Warning, Error };
const char* LogLevelName(LogLevel level);

struct LogEntry {
  LogLevel level = LogLevel::Note;
  int group = -1;   // catalogue group, -1 for free text
  int number = -1;  // catalogue number, -1 for free text
  std::string text;
};

class OutputDocument;  // the output objects of one step (host/output)
class ReportStreams;   // the reports written as the items come (host/output)

struct ByValue {
  std::string name;
  bool is_character = false;
  double number = 0;
  std::string text;
};

struct StepRecord {
  std::string procedure;  // upper case, e.g. "KESTREL"
  int completion = 0;
  std::vector<LogEntry> log;
  std::shared_ptr<OutputDocument> output;
  // BY values of the group now being processed; output objects take a copy.
  std::vector<ByValue> current_by;
  // The BY group as the log names it ("g=2 region=East"), empty while the
  // step is in no BY group; and whether the log has named it yet. A user
  // with many groups can find the group of a message only when the log says
  // it: after the first message of a group, one note names the group, and
  // its later messages stand under that note.
  std::string log_by_group;
  bool log_by_group_named = false;
  // The files of the data sets completed in this step, to warn when a later
  // one of the same name replaces an earlier one.
  std::unordered_set<std::string> data_set_files_written;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session whose services the module is calling; set by the host.
  static Session& Current();
  static void SetCurrent(Session* session);
  static bool HasCurrent();

  // The program file the session runs, as named on the command line (empty
  // when the program comes from elsewhere); the reports are titled by it.
  void SetProgramFile(std::string path) { program_file_ = std::move(path); }
  const std::string& program_file() const { return program_file_; }

  // System options, by upper-case name.
  void SetOption(const std::string& name, const std::string& value);
  std::optional<std::string> Option(const std::string& name) const;

  // Libraries: upper-case name -> directory.
  void SetLibrary(const std::string& name, const std::string& directory);
  std::optional<std::string> LibraryDirectory(const std::string& name) const;
  const std::map<std::string, std::string>& libraries() const { return libraries_; }

  // Whether each step's output document keeps what it delivers (for the
  // JSON and HTML reports, made from it after the program). Without a
  // report it keeps nothing: the listing shows every item as it is
  // delivered, and a step with many BY groups need not hold them all.
  void SetKeepOutputRecords(bool keep) { keep_output_records_ = keep; }
  bool keeps_output_records() const { return keep_output_records_; }
  // The reports written as the steps deliver their items (null: none); when
  // set, the steps' output documents write each item to them and keep none.
  void SetReportStreams(std::shared_ptr<ReportStreams> streams) { report_streams_ = std::move(streams); }
  const std::shared_ptr<ReportStreams>& report_streams() const { return report_streams_; }

  // Steps.
  StepRecord& BeginStep(const std::string& procedure);
  StepRecord* current_step() { return current_step_; }
  void EndStep(int completion);
  const std::vector<std::unique_ptr<StepRecord>>& steps() const { return steps_; }

  // Log: to standard error as it happens, and into the current step. The
  // first message of a BY group is followed by a note naming the group.
  void Log(LogLevel level, std::string text, int group = -1, int number = -1);
  // The BY group the step's messages come from from now on (`text` as the
  // log names it; empty: none, as before the first group, after the last
  // one and when the procedure has returned).
  void SetLogByGroup(std::string text);

  // Things a step still holds when it ends (open data sets, utility files,
  // extension objects); run in reverse order at the end of every step.
  void AtStepEnd(std::function<void()> cleanup);
  void RunStepCleanup();

  // Host errors are counted so that the step runner can refuse to call a
  // step successful after the host reported an error for it.
  int errors_in_step() const { return errors_in_step_; }

  // The name of the next output data set the statements leave unnamed:
  // DATA1, DATA2, ... counted per session, so that one program's steps do
  // not move another program's names on.
  std::string NextDefaultDataSetName();

  // The BY line of the last item the listing showed (empty for an item
  // outside BY groups; none before the first item): the next item of the
  // same group shows no BY line of its own.
  std::optional<std::string>& last_listing_by_line() { return last_listing_by_line_; }

  // The procedure listing with its paging state (Listing() is the current
  // session's).
  ListingWriter& listing() { return listing_; }
  // The writer whose lines go to the log as notes, and whether the module's
  // put-text stream writes to it (put_mode::kLog) rather than the listing.
  ListingWriter& log_lines() { return log_lines_; }
  bool puts_to_log() const { return puts_to_log_; }
  // Entering the log mode gives the log's writer the listing's line size;
  // leaving it ends a line left unfinished.
  void SetPutsToLog(bool to_log);

  // The place that heads the error and warning messages of the statement
  // being parsed ("Line 3, MODEL statement"), empty outside the parse.
  std::string& message_place() { return message_place_; }

  // The observer handed to every step of the session (null: none). The
  // caller keeps it alive while steps run and takes it back with null.
  void SetStepObserver(nuv::StepObserver* observer) { step_observer_ = observer; }
  nuv::StepObserver* step_observer() const { return step_observer_; }

 private:
  // After the first message of the current BY group: the note naming it.
  void NameLogByGroup();

  std::string program_file_;
  std::map<std::string, std::string> options_;
  std::map<std::string, std::string> libraries_;
  std::vector<std::unique_ptr<StepRecord>> steps_;
  StepRecord* current_step_ = nullptr;
  std::vector<std::function<void()>> cleanup_;
  int errors_in_step_ = 0;
  int default_data_sets_made_ = 0;
  bool keep_output_records_ = true;
  std::shared_ptr<ReportStreams> report_streams_;
  std::optional<std::string> last_listing_by_line_;
  ListingWriter listing_;
  ListingWriter log_lines_;
  bool puts_to_log_ = false;
  std::string message_place_;
  nuv::StepObserver* step_observer_ = nullptr;
};

std::string ToUpper(std::string text);

}  // namespace nuvhost
