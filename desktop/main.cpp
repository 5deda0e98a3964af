// velmora: the desktop client. Everything it does starts in ui/startup.h;
// the browser engine is chosen here, the one program that carries it.
#include "ui/browser/web_engine_browser.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
  velmora::RegisterWebEngineBrowser();
  return velmora::RunDesktopProgram(argc, argv);
}
