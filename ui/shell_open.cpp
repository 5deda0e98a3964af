/*
 * Opens a target in its default program through QDesktopServices unless a ShellOpenRecorder is
 * registered in the file-scope pointer, which then only collects the target.
 */
#include "ui/shell_open.h"

#include <QDesktopServices>
#include <QUrl>

#include "ui/window_impl_base.h"

namespace velmora {
namespace {

// One recorder is tracked at a time; a newer one replaces it, and any recorder's destructor clears
// it.
ShellOpenRecorder* recorder = nullptr;

}  // namespace

ShellOpenRecorder::ShellOpenRecorder() { recorder = this; }

ShellOpenRecorder::~ShellOpenRecorder() { recorder = nullptr; }

bool ShellOpen(const std::string& target) {
  if (recorder) {
    recorder->opened_.push_back(target);
    return true;
  }
  QUrl url;
  if (!target.empty() && target[0] == '/') {
    url = QUrl::fromLocalFile(ToQt(target));
  } else if (target.find("://") != std::string::npos) {
    url = QUrl(ToQt(target));
  } else {
    url = QUrl(ToQt("http://" + target));
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace velmora
