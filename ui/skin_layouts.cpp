/*
 * Maps a skin file name to the uic-generated setupUi of that layout through a fixed table searched
 * in order, matching names exactly.
 */
#include "ui/skin_layouts.h"

#include <QWidget>

#include "ui_exit_wnd.h"
#include "ui_frame_wnd.h"
#include "ui_krv_login_wnd.h"
#include "ui_order_report_wnd.h"
#include "ui_taobao_auth_wnd.h"
#include "ui_update_wnd.h"

namespace velmora {
namespace {

template <class Layout>
void Build(QWidget* root) {
  // The Ui object only holds pointers to the widgets that setupUi parents to root, so it can go
  // when Build returns.
  Layout layout;
  layout.setupUi(root);
}

struct SkinLayout {
  const char* file_name;
  void (*build)(QWidget*);
};

// One line per file of skin/.
constexpr SkinLayout kLayouts[] = {
    {"exit_wnd.ui", Build<Ui::exit_wnd>},
    {"frame_wnd.ui", Build<Ui::frame_wnd>},
    {"krv_login_wnd.ui", Build<Ui::krv_login_wnd>},
    {"order_report_wnd.ui", Build<Ui::order_report_wnd>},
    {"taobao_auth_wnd.ui", Build<Ui::taobao_auth_wnd>},
    {"update_wnd.ui", Build<Ui::update_wnd>},
};

}  // namespace

bool BuildSkinLayout(const std::string& file_name, QWidget* root) {
  for (const SkinLayout& layout : kLayouts) {
    if (file_name == layout.file_name) {
      layout.build(root);
      return true;
    }
  }
  return false;
}

}  // namespace velmora
