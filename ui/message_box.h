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

namespace velmora {

enum class BoxKind { kPlain, kInformation, kWarning, kQuestion };

// Returns true for Yes or OK, false for No or a box closed without answer.
bool ShowMessageBox(BoxKind kind, const std::string& title, const std::string& text);

struct ShownBox {
  BoxKind kind;
  std::string title;
  std::string text;
};

// Queues answers for the next boxes, in order (true: Yes / OK).
void QueueBoxAnswers(const std::vector<bool>& answers);
// Boxes answered from the queue since the last call, oldest first.
std::vector<ShownBox> TakeShownBoxes();

}  // namespace velmora
