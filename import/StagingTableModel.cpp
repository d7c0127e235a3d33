/*
 * Rebuilds the whole view after each table change through the table's changed callback. Cells are
 * read straight from the stored records by row and column, with windows-1252 text turned into
 * QString.
 */
#include "import/StagingTableModel.h"

#include "core/Cp1252.h"
#include "import/StagingTable.h"

StagingTableModel::StagingTableModel(StagingTable& table, QObject* parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{
    // The table tells only after a change, so the view drops everything it
    // holds and reads the records again.
    m_table.setChangedCallback([this] {
        // The reset has nothing between begin and end because the table has already changed; views
        // only discard their state and ask again.
        beginResetModel();
        endResetModel();
    });
}

StagingTableModel::~StagingTableModel()
{
    // Clearing the callback stops the table from calling a lambda that holds a pointer to a
    // destroyed model.
    m_table.setChangedCallback({});
}

int StagingTableModel::rowCount(const QModelIndex& parent) const
{
    // A closed table shows no rows.
    if (parent.isValid() || !m_table.isOpen())
        return 0;
    return m_table.recordCount();
}

int StagingTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_table.fields().size());
}

QVariant StagingTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const QVariant value = m_table.storedValue(index.row(), index.column());
    if (!value.isValid())
        return {};
    switch (m_table.fields()[static_cast<size_t>(index.column())].type) {
    case FieldType::Text: {
        const QByteArray bytes = value.toByteArray();
        return cp1252ToQString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
    case FieldType::Integer:
        return value.toInt();
    case FieldType::Float:
        return value.toDouble();
    case FieldType::Date:
        return value.toDate();
    }
    return {};
}

QVariant StagingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        return cp1252ToQString(m_table.fields()[static_cast<size_t>(section)].name);
    }
    // Row headers number the records from 1.
    return section + 1;
}
