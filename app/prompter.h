// Prompter: the message and question boxes the engine shows. The desktop
// program implements it with modal message boxes, velmora-sync by printing
// the box as a log line (and answering every question with No), tests with
// the recorder in tests/support/recording_views.h, which answers as told.
// This is the one seam through which a test answers a question.
//
// Threads: callable from any thread, including workers; each call returns
// only after the box is dismissed, so the caller blocks meanwhile. A desktop
// implementation called from a worker hands the box to the window thread and
// waits for it; it must never be called in a way that blocks the window thread
// on itself. Ownership: whoever shows the boxes owns the prompter; engine code
// borrows it for the duration of a call or a thread's run. Texts are UTF-8;
// "\r\n" in a text is a line break.
#pragma once

#include <string>

namespace velmora {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A warning box with one OK button.
  virtual void Warning(const std::string& title, const std::string& text) = 0;
  // An information box with one OK button.
  virtual void Information(const std::string& title, const std::string& text) = 0;
  // A question box with Yes and No; true for Yes.
  virtual bool Question(const std::string& title, const std::string& text) = 0;
};

}  // namespace velmora
