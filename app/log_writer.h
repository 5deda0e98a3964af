// The daily log files in the log folder, all in the process code set (ANSI),
// one file per kind and local date ("%d-%02d-%02d"):
//   output_<date>.txt  progress of start-up, fetch, upload and sync
//   err_<date>.txt     order-fetch failures
//   request_<date>.txt one line per HTTP request step, in debug mode only
// Output and error lines are "HH:MM:SS", two blanks, the message, "\r\n";
// request lines are "HH:MM:SS [thread id in hex] message\r\n".
//
// Logging never fails towards its caller and never throws: a line that cannot
// be written (folder or file cannot be made or opened, disk full) is dropped.
// The date and time come from the Env given at construction, read once per
// line, so a line and the file it goes to always agree.
//
// Thread safety: LogWriter may be shared by all threads (one lock serialises
// its output and error lines). RequestLog objects are cheap and meant to be
// made per HTTP client; their lines are appended with O_APPEND, so lines from
// many threads and objects never overwrite each other.
#pragma once

#include <mutex>
#include <string>

#include "common/diagnostics.h"
#include "platform/env.h"

namespace velmora {

class LogWriter {
 public:
  // folder: the log folder; a '/' is appended when missing. Nothing is
  // created until the first line.
  explicit LogWriter(std::string folder, Env& env = DefaultEnv());

  // Append one line to today's output or error log, creating the folder and
  // the file when missing.
  void WriteOutput(const std::string& message);
  void WriteError(const std::string& message);

  const std::string& folder() const { return folder_; }

 private:
  void WriteLine(const char* prefix, const std::string& message);

  const std::string folder_;
  Env& env_;
  std::mutex mutex_;
};

class RequestLog {
 public:
  // Creates the folder when missing (only here, not on every line).
  explicit RequestLog(std::string folder, Env& env = DefaultEnv());

  // In debug mode, appends one line to today's request log.
  void Write(const std::string& message);

 private:
  std::string folder_;
  Env* env_;
};

}  // namespace velmora
