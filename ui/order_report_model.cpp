/*
 * A table model whose rows are the positions held in shown_, which OrderAt maps into the borrowed
 * orders; each cell's text and tool tip is made on request from its order. Show and Clear replace
 * both the orders pointer and the positions inside a model reset, so attached views drop their
 * cached rows before reading again.
 */
#include "ui/order_report_model.h"

#include "sync/order_report.h"
#include "ui/window_impl_base.h"

namespace velmora {

// The columns with a tool tip.
constexpr int kTitleColumn = 2;
constexpr int kPidColumn = 8;

// Views re-read only after endResetModel, so the pointer and positions change between the two
// calls. For example, shown {4, 0} lists orders[4] first, then orders[0].
void OrderReportModel::Show(const std::vector<OrderRecord>& orders, std::vector<uint32_t> shown) {
  beginResetModel();
  orders_ = &orders;
  shown_ = std::move(shown);
  endResetModel();
}

void OrderReportModel::Clear() {
  beginResetModel();
  orders_ = nullptr;
  shown_.clear();
  endResetModel();
}

const OrderRecord* OrderReportModel::OrderAt(int row) const {
  // Only the row is bounds-checked; each value in shown_ must be a valid index into orders.
  if (orders_ == nullptr || row < 0 || static_cast<size_t>(row) >= shown_.size()) return nullptr;
  return &(*orders_)[shown_[static_cast<size_t>(row)]];
}

int OrderReportModel::rowCount(const QModelIndex& parent) const {
  // Flat table: any valid parent has no child rows.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int OrderReportModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kReportColumns;
}

QVariant OrderReportModel::data(const QModelIndex& index, int role) const {
  const OrderRecord* order = OrderAt(index.row());
  if (order == nullptr) return {};
  if (role == Qt::DisplayRole) return ToQt(ReportCellText(*order, index.column()));
  if (role == Qt::ToolTipRole && index.column() == kPidColumn) {
    return ToQt("媒体ID " + order->site_id + "\n推广位ID " + order->adzone_id);
  }
  if (role == Qt::ToolTipRole && index.column() == kTitleColumn) return ToQt(order->title);
  // Every other role, and tool tips on other columns, get an empty QVariant.
  return {};
}

QVariant OrderReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < kReportColumns) {
    return ToQt(kReportHeaders[section]);
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace velmora
