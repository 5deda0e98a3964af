// The report window's chart of the estimated commission per day: one bar per
// day of the range, the settled part below the part not yet settled, with a
// value axis of round numbers and a legend. Painted by the widget itself, so
// the program carries no chart library.
//
// Threads: the GUI thread.
#pragma once

#include <QWidget>
#include <vector>

#include "sync/order_report.h"

namespace velmora {

// The top of a value axis from 0 with `ticks` labels (at least 2) that shows
// `largest`: the step between labels is 1, 2 or 5 times a power of ten.
double NiceAxisTop(double largest, int ticks);

class CommissionChart : public QWidget {
 public:
  explicit CommissionChart(QWidget* parent = nullptr);

  void SetDays(const std::vector<ReportDay>& days);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ReportDay> days_;
};

}  // namespace velmora
