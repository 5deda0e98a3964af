// velmora: the desktop client. Everything it does starts in ui/startup.h;
// the browser engine is its module beside it, loaded when first needed
// (ui/web_browser.h).
#include "ui/startup.h"

int main(int argc, char** argv) { return velmora::RunDesktopProgram(argc, argv); }
