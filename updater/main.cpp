// velmora-update: the updater program. Everything it does starts in
// updater/update_wnd.h.
#include "updater/update_wnd.h"

int main(int argc, char** argv) { return velmora::RunUpdateProgram(argc, argv); }
