// velmora-screen-grab OUT.png [TIMEOUT_SECONDS]
//
// Waits until something is drawn on the X screen and two grabs a moment
// apart are the same (the window has finished painting), then writes the
// part of the screen that holds windows - everything that is not the empty
// black background - as a PNG. Exits 1 when nothing showed in time.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The smallest rectangle holding every pixel that is not pure black.
QRect DrawnArea(const QImage& image) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [TIMEOUT_SECONDS]\n", argv[0]);
    return 2;
  }
  const int timeout_s = argc > 2 ? std::atoi(argv[2]) : 20;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  QImage previous;
  while (std::chrono::steady_clock::now() < end) {
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
    QRect area = DrawnArea(shot);
    if (area.isValid() && shot == previous) {
      if (!shot.copy(area).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
      }
      return 0;
    }
    previous = shot;
    QThread::msleep(300);
  }
  std::fprintf(stderr, "nothing showed on the screen within %d s\n", timeout_s);
  return 1;
}
