// Where progress lines for the user go: the main window's log list in the
// desktop program, standard output in velmora-sync, the recorder of
// tests/support/recording_views.h in tests. The other ways the engine reaches
// a person sit beside it: login_view.h, prompter.h, auth_view.h and
// progress_view.h.
//
// Implementations must accept AddLogLine from any thread at any time and keep
// each line whole. The sink is owned by whoever shows it; engine code only
// borrows it for the duration of a call or a thread's run.
#pragma once

#include <string>

#include "common/text.h"

namespace velmora {

class LogSink {
 public:
  virtual ~LogSink() = default;

  // Appends one line (without line break).
  virtual void AddLogLine(const std::string& line) = 0;

  // Formats printf-style (type-safe, FormatText) and appends the line.
  template <class... A>
  void AddLog(const char* format, const A&... args) {
    AddLogLine(FormatText(format, args...));
  }
};

}  // namespace velmora
