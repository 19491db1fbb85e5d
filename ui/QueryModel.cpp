/*
 * Presents a query's records as table cells, reading them from the query on demand and keeping no
 * copy. The query's signals drive the view: aboutToChange opens a model reset and changed closes
 * it, so they must come in pairs and in that order.
 */
#include "QueryModel.h"

#include "DisplayText.h"

namespace chouhao {

QueryModel::QueryModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void QueryModel::setQuery(Query* query)
{
    beginResetModel();
    // Without this, the former query's signals would go on resetting the model.
    if (m_query)
        disconnect(m_query, nullptr, this, nullptr);
    m_query = query;
    if (m_query) {
        connect(m_query, &Query::aboutToChange, this, &QueryModel::beginResetModel);
        connect(m_query, &Query::changed, this, [this] {
            // Set before the reset ends, so that views reading the row in response already get 0.
            m_currentRow = 0;
            endResetModel();
        });
    }
    m_currentRow = 0;
    endResetModel();
}

void QueryModel::setCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    m_currentRow = row;
    // Announces all rows, as both the old and the new current row may look different; with no rows
    // the last section would be -1.
    if (rowCount() > 0)
        emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

int QueryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_query ? 0 : m_query->recordCount();
}

int QueryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_query ? 0 : m_query->fieldCount();
}

QVariant QueryModel::data(const QModelIndex& index, int role) const
{
    if (!m_query || !index.isValid() || index.row() >= m_query->recordCount()
        || index.column() >= m_query->fieldCount())
        return {};
    if (role == Qt::DisplayRole) {
        const Value v = m_query->value(index.row(), index.column());
        // A null field gives an empty variant, so its cell stays blank.
        return v ? QVariant(shortenForDisplay(*v)) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && m_query && section < m_query->fieldCount()) {
        if (role == Qt::DisplayRole) {
            const QString name = m_query->fieldName(section);
            return m_titles.value(name, name);
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
    }
    // Row headers come from the base class, which numbers them from 1: section 0 shows 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags QueryModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace chouhao
