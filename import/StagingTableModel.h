#pragma once
// A read-only Qt table model over one staging table, for the grids that show
// `invoice` and `items`.
//
// Rows are the table's stored records (a record still being composed shows
// once posted); columns are its fields in order, headed by the field names.
// Text is shown converted from windows-1252, dates as QDate, numbers as
// numbers, empty fields as an empty cell (invalid QVariant).
//
// The model follows the table through its changed callback, which it takes
// over for its lifetime and clears when destroyed; the table must outlive the
// model. Used on the user-interface thread only.

#include <QAbstractTableModel>

class StagingTable;

class StagingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StagingTableModel(StagingTable& table, QObject* parent = nullptr);
    ~StagingTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    StagingTable& m_table;
};
