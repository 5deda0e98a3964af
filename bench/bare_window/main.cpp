// The yardstick for velmora's start-up: a bare Qt Widgets program that shows
// one empty window of the login window's size and waits.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(350, 350);
  window.show();
  return app.exec();
}
