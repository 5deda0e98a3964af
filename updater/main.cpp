// velmora-update: the updater program. Everything it does starts in
// ui/update_wnd.h.
#include "ui/update_wnd.h"

int main(int argc, char** argv) { return velmora::RunUpdateProgram(argc, argv); }
