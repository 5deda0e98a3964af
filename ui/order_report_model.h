// The report window's list as a Qt table model over the fetched orders: it
// holds only the positions of the orders the current filter shows and makes
// each cell's text when the view asks for it, so a refresh of 100000 orders
// costs one filtering pass and no widgets or texts per row.
//
// Window thread only. The orders are borrowed: they must stay unchanged and
// alive until the next Show (or Clear) or the model's end.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "orders/order_record.h"

namespace velmora {

class OrderReportModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Shows orders[shown[0]], orders[shown[1]], ... as the rows.
  void Show(const std::vector<OrderRecord>& orders, std::vector<uint32_t> shown);
  void Clear();

  // The order of a row; null outside the rows.
  const OrderRecord* OrderAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display: the list's cell texts. Tool tips: the whole title on the title
  // column; on the PID column the site id and the ad zone id, which the PID
  // filter matches.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  const std::vector<OrderRecord>* orders_ = nullptr;
  std::vector<uint32_t> shown_;
};

}  // namespace velmora
