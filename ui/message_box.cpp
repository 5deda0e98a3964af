/*
 * Shows message and question boxes through a hand-over, unless the process-wide seam holds a
 * queued answer; that answer is then returned without showing a box, and the box is recorded. The
 * seam is filled by QueueBoxAnswers, or once, on first use, from VELMORA_BOX_ANSWERS, and
 * TakeShownBoxes drains the record. ShowMessageBox uses the GUI thread's hand-over and QtPrompter
 * uses the one it was given; both block until there is an answer.
 */
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "ui/hand_over.h"
#include "ui/window_impl_base.h"

namespace velmora {
namespace {

// All fields are guarded by mutex; the seam is created once and never destroyed.
struct AnswerSeam {
  std::mutex mutex;
  std::deque<bool> answers;
  bool repeat_last = false;  // answers from the environment: the last one stays
  bool print = false;
  std::vector<ShownBox> shown;
};

AnswerSeam& Seam() {
  static AnswerSeam* seam = [] {
    auto* made = new AnswerSeam;
    if (const char* env = std::getenv("VELMORA_BOX_ANSWERS"); env && *env) {
      std::string list = env;
      size_t start = 0;
      // The loop runs while start <= size, so a trailing comma adds one empty word, which counts
      // as false. For example, "yes,no" gives true then false, and "yes," gives true then false.
      while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string word = list.substr(start, end - start);
        // Words are compared exactly, so "Yes" or "OK" counts as false.
        made->answers.push_back(word == "yes" || word == "ok" || word == "1");
        start = end + 1;
      }
      made->repeat_last = true;
      made->print = true;
    }
    return made;
  }();
  return *seam;
}

// The queued answer for this box, when there is one.
bool TakeAnswer(const ShownBox& box, bool& answer) {
  AnswerSeam& seam = Seam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  if (seam.answers.empty()) return false;
  answer = seam.answers.front();
  // With repeat_last, the final answer is never removed. For example, "yes,no" answers yes, then
  // no for every later box. Without repeat_last, each answer is used once.
  if (!(seam.repeat_last && seam.answers.size() == 1)) seam.answers.pop_front();
  seam.shown.push_back(box);
  if (seam.print) {
    std::printf("box: %s: %s\n", box.title.c_str(), box.text.c_str());
    std::fflush(stdout);
  }
  return true;
}

QString BoxText(const std::string& text) {
  QString shown = ToQt(text);
  // Only CRLF pairs become line feeds; a lone CR stays as it is.
  shown.replace("\r\n", "\n");
  return shown;
}

bool ShowBox(HandOver& hand_over, BoxKind kind, const std::string& title, const std::string& text) {
  bool answer = false;
  // A queued answer never touches the hand-over, so it is returned even after the hand-over was
  // stopped.
  if (TakeAnswer({kind, title, text}, answer)) return answer;
  // If the hand-over drops the call, answer stays false, so a question reads as No.
  hand_over.RunAndWait([&] {
    QMessageBox box;
    box.setWindowTitle(ToQt(title));
    box.setText(BoxText(text));
    switch (kind) {
      case BoxKind::kPlain:
        box.setIcon(QMessageBox::NoIcon);
        break;
      case BoxKind::kInformation:
        box.setIcon(QMessageBox::Information);
        break;
      case BoxKind::kWarning:
        box.setIcon(QMessageBox::Warning);
        break;
      case BoxKind::kQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (kind == BoxKind::kQuestion) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.button(QMessageBox::Yes)->setText(QString::fromUtf8("是"));
      box.button(QMessageBox::No)->setText(QString::fromUtf8("否"));
    } else {
      box.setStandardButtons(QMessageBox::Ok);
      box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
    }
    int pressed = box.exec();
    // exec returns the standard button that was pressed; any result other than Yes or Ok, such as
    // No, gives false.
    answer = pressed == QMessageBox::Yes || pressed == QMessageBox::Ok;
  });
  return answer;
}

}  // namespace

bool ShowMessageBox(BoxKind kind, const std::string& title, const std::string& text) {
  return ShowBox(GuiThreadHandOver(), kind, title, text);
}

bool QtPrompter::Show(BoxKind kind, const std::string& title, const std::string& text) {
  return ShowBox(hand_over_, kind, title, text);
}

void QtPrompter::Warning(const std::string& title, const std::string& text) {
  Show(BoxKind::kWarning, title, text);
}

void QtPrompter::Information(const std::string& title, const std::string& text) {
  Show(BoxKind::kInformation, title, text);
}

bool QtPrompter::Question(const std::string& title, const std::string& text) {
  return Show(BoxKind::kQuestion, title, text);
}

void QueueBoxAnswers(const std::vector<bool>& answers) {
  AnswerSeam& seam = Seam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.answers.insert(seam.answers.end(), answers.begin(), answers.end());
}

std::vector<ShownBox> TakeShownBoxes() {
  AnswerSeam& seam = Seam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  // The vector's move constructor leaves shown empty, so the next call returns only boxes answered
  // after this one.
  return std::move(seam.shown);
}

}  // namespace velmora
