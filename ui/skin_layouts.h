// The skin's layouts (skin/*.ui), compiled into the program by uic.
#pragma once

#include <string>

class QWidget;

namespace velmora {

// Builds the layout named file_name (e.g. "krv_login_wnd.ui") on root, a
// fresh widget without parent: root takes the layout's name, size,
// properties and children. False when there is no layout of that name.
bool BuildSkinLayout(const std::string& file_name, QWidget* root);

}  // namespace velmora
