// Message and question boxes (QMessageBox), the one place the program shows
// them, and the seam through which tests answer them.
//
// ShowMessageBox may be called from any thread: from a worker the box is
// handed to the GUI thread and the worker waits for the answer. The box is
// application-modal; "\r\n" in a text is a line break.
//
// Answering without a person: while answers are queued (QueueBoxAnswers),
// each box takes the next answer instead of being shown, and is recorded
// (TakeShownBoxes). A program started by a test gets its answers from the
// environment variable VELMORA_BOX_ANSWERS ("yes,no,yes": one per box, the
// last one repeated) and writes each answered box to standard output as
// "box: <title>: <text>", so the test can read what would have been shown.
#pragma once

#include <string>
#include <vector>

#include "app/prompter.h"
#include "ui/hand_over.h"

namespace velmora {

enum class BoxKind { kPlain, kInformation, kWarning, kQuestion };

// Returns true for Yes or OK, false for No or a box closed without answer.
bool ShowMessageBox(BoxKind kind, const std::string& title, const std::string& text);

struct ShownBox {
  BoxKind kind;
  std::string title;
  std::string text;
};

// The engine's boxes (app/prompter.h) as message boxes. Each box goes
// through the given hand-over: a window's own, so that a box a worker asks
// for after its window stopped taking calls is dropped (Question then answers
// No) instead of holding up the window's end; or the GUI thread's.
class QtPrompter : public Prompter {
 public:
  explicit QtPrompter(HandOver& hand_over = GuiThreadHandOver()) : hand_over_(hand_over) {}
  void Warning(const std::string& title, const std::string& text) override;
  void Information(const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text) override;

 private:
  bool Show(BoxKind kind, const std::string& title, const std::string& text);
  HandOver& hand_over_;
};

// Queues answers for the next boxes, in order (true: Yes / OK).
void QueueBoxAnswers(const std::vector<bool>& answers);
// Boxes answered from the queue since the last call, oldest first.
std::vector<ShownBox> TakeShownBoxes();

}  // namespace velmora
