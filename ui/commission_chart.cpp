/*
 * Paints the per-day commission chart with QPainter, without a chart library. SetDays copies the
 * days and schedules a repaint. paintEvent takes the largest valid sum and rounds it up to an axis
 * top with NiceAxisTop. It reserves a title strip, value labels on the left, a legend on the right
 * and day labels below, then draws grid lines and one stacked bar per day in the rectangle that
 * remains.
 */
#include "ui/commission_chart.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/window_impl_base.h"

namespace velmora {
namespace {

// Three ticks put labels at 0, half the axis top and the top.
constexpr int kTicks = 3;
const QColor kSettledColor(0x36, 0x7F, 0xE0);
const QColor kOpenColor(0xA9, 0xCB, 0xF2);
const QColor kGridColor(0xDD, 0xDD, 0xDD);
const QColor kTextColor(0x33, 0x33, 0x33);

}  // namespace

// With 3 ticks, largest 730 gives rough 365 and power 100; 365 is above 100 and 200 but within
// 500, so the step is 500 and the top 1000. Largest 200 gives rough 100, step 100 and top 200. A
// rough value above 5×power, such as 600, falls back to 10×power. Zero, negative, NaN or infinite
// input returns ticks − 1, giving the labels 0, 1 and 2.
double NiceAxisTop(double largest, int ticks) {
  if (!(largest > 0) || !std::isfinite(largest)) return ticks - 1;
  const double rough = largest / (ticks - 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (double factor : {1.0, 2.0, 5.0}) {
    // A little slack for rough values such as 2.0000000000000004.
    if (rough <= factor * power * (1 + 1e-9)) {
      step = factor * power;
      break;
    }
  }
  return step * (ticks - 1);
}

CommissionChart::CommissionChart(QWidget* parent) : QWidget(parent) {
  // paintEvent fills the whole rectangle white first, so Qt need not clear the background
  // beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CommissionChart::SetDays(const std::vector<ReportDay>& days) {
  days_ = days;
  update();
}

void CommissionChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QFontMetrics metrics = painter.fontMetrics();
  const int line = metrics.height();

  double largest = 0;
  // Only valid sums set the scale; settled sums are drawn against the same top.
  for (const ReportDay& day : days_) largest = std::max(largest, day.valid_sum);
  const double top = NiceAxisTop(largest, kTicks);

  // Title above, legend on the right, value labels on the left, day labels
  // below; the bars fill what remains.
  painter.setPen(kTextColor);
  const QRect title_box(0, 2, width(), line);
  painter.drawText(title_box, Qt::AlignCenter, ToQt("每日预估收入（有效订单，元）"));

  const QString settled_name = ToQt("已确认收货");
  const QString open_name = ToQt("未确认收货");
  const int swatch = std::max(6, line / 2);
  const int legend_width =
      swatch + 6 +
      std::max(metrics.horizontalAdvance(settled_name), metrics.horizontalAdvance(open_name)) + 16;
  int value_width = 0;
  for (int i = 0; i < kTicks; ++i) {
    value_width = std::max(
        value_width, metrics.horizontalAdvance(QString::number(top * i / (kTicks - 1), 'f', 0)));
  }
  // The plot starts right of the widest value label plus a gap and below the title. It leaves room
  // for the legend and for one line of day labels. Both sizes are held at 1 or more, so a very
  // small widget still paints.
  const QRect plot(value_width + 12, title_box.bottom() + line / 2,
                   std::max(1, width() - value_width - 12 - legend_width - 8),
                   std::max(1, height() - title_box.bottom() - line / 2 - line - 6));

  // Value axis: a grid line and a label per tick.
  for (int i = 0; i < kTicks; ++i) {
    // Tick i lies i/(ticks − 1) of the way up: with a plot height of 200, the lines sit at bottom,
    // bottom − 100 and bottom − 200.
    const int y = plot.bottom() - plot.height() * i / (kTicks - 1);
    painter.setPen(kGridColor);
    painter.drawLine(plot.left(), y, plot.right(), y);
    painter.setPen(kTextColor);
    painter.drawText(QRect(0, y - line / 2, value_width + 6, line),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(top * i / (kTicks - 1), 'f', 0));
  }

  // One slot per day: a separator, a bar of 60 % of the slot, its label.
  const int count = static_cast<int>(days_.size());
  // The slot width is fractional, and each edge is rounded on its own, so the slots tile the plot
  // with no accumulated error. For example, a width of 100 over 3 days gives edges at 0, 33, 67
  // and 100.
  const double slot = count > 0 ? static_cast<double>(plot.width()) / count : 0;
  auto height_of = [&](double value) {
    // Scaling by top and clamping to 0..1 means negative sums draw nothing and no bar rises above
    // the plot.
    return static_cast<int>(std::lround(std::clamp(value / top, 0.0, 1.0) * plot.height()));
  };
  for (int i = 0; i < count; ++i) {
    const ReportDay& day = days_[i];
    const int left = plot.left() + static_cast<int>(std::lround(slot * i));
    const int right = plot.left() + static_cast<int>(std::lround(slot * (i + 1)));
    painter.setPen(kGridColor);
    painter.drawLine(right, plot.top(), right, plot.bottom());
    const int bar_width = std::max(1, static_cast<int>(std::lround((right - left) * 0.6)));
    const int bar_left = left + (right - left - bar_width) / 2;
    const int settled_height = height_of(day.settled_sum);
    // The open part is the valid height minus the settled height, drawn above the settled part.
    // Holding valid at the settled height or more keeps that rectangle from getting a negative
    // height.
    const int valid_height = std::max(settled_height, height_of(day.valid_sum));
    painter.fillRect(bar_left, plot.bottom() - valid_height + 1, bar_width,
                     valid_height - settled_height, kOpenColor);
    painter.fillRect(bar_left, plot.bottom() - settled_height + 1, bar_width, settled_height,
                     kSettledColor);
    painter.setPen(kTextColor);
    // Drops the first five characters, so "YYYY-MM-DD" is shown as "MM-DD". Strings of five
    // characters or fewer are shown whole.
    const QString label = ToQt(day.date.size() > 5 ? day.date.substr(5) : day.date);
    painter.drawText(QRect(left, plot.bottom() + 3, right - left, line), Qt::AlignCenter, label);
  }
  painter.setPen(kGridColor);
  painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());

  // Legend.
  const int legend_left = plot.right() + 16;
  // The two legend rows sit around the plot's vertical centre.
  const int legend_top = plot.center().y() - line;
  const std::pair<QColor, QString> entries[] = {{kSettledColor, settled_name},
                                                {kOpenColor, open_name}};
  for (int i = 0; i < 2; ++i) {
    const int y = legend_top + i * (line + 4);
    painter.fillRect(legend_left, y + (line - swatch) / 2, swatch, swatch, entries[i].first);
    painter.setPen(kTextColor);
    painter.drawText(QRect(legend_left + swatch + 6, y, legend_width, line),
                     Qt::AlignLeft | Qt::AlignVCenter, entries[i].second);
  }
}

}  // namespace velmora
