#include "app/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/text.h"
#include "common/time_text.h"
#include "platform/folders.h"

namespace velmora {

namespace {

// Appends bytes to the file with one write on an O_APPEND descriptor, so
// concurrent writers (threads or processes) never overwrite each other.
void AppendToFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

LogWriter::LogWriter(std::string folder, Env& env)
    : folder_(WithSlash(std::move(folder))), env_(env) {}

void LogWriter::WriteOutput(const std::string& message) { WriteLine("output_", message); }

void LogWriter::WriteError(const std::string& message) { WriteLine("err_", message); }

void LogWriter::WriteLine(const char* prefix, const std::string& message) {
  try {
    // The folder may have been deleted while the program runs.
    if (!FolderExists(folder_)) CreateFolders(folder_);
    LocalTime now = env_.LocalNow();
    std::string path = folder_ + prefix + DateText(now) + ".txt";
    std::string line = TimeText(now) + "  " + message + "\r\n";
    std::lock_guard<std::mutex> lock(mutex_);
    AppendToFile(path, WideToAnsi(line));
  } catch (...) {
    // A log line is never worth stopping the caller for.
  }
}

RequestLog::RequestLog(std::string folder, Env& env)
    : folder_(WithSlash(std::move(folder))), env_(&env) {
  CreateFolders(folder_);
}

void RequestLog::Write(const std::string& message) {
  if (!IsDebugMode()) return;
  try {
    LocalTime now = env_->LocalNow();
    std::string path = folder_ + "request_" + DateText(now) + ".txt";
    std::string line =
        FormatText("%s [%X] %s\r\n", TimeText(now), static_cast<unsigned>(gettid()), message);
    AppendToFile(path, WideToAnsi(line));
  } catch (...) {
  }
}

}  // namespace velmora
