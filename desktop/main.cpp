// velmora: the desktop client. Everything it does starts in ui/startup.h.
#include "ui/startup.h"

int main(int argc, char** argv) { return velmora::RunDesktopProgram(argc, argv); }
