#pragma once

#include "Database.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace chouhao {

// A read-only grid model over a query's client-side result: the grid always shows what the
// query holds, and a closed query shows an empty grid.
class QueryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit QueryModel(QObject* parent = nullptr);
    void setQuery(Query* query);
    Query* query() const { return m_query; }

    // The grid's current row: the one the operator picked, 0 again whenever the query changes.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);

    // Column titles by field name; fields without a title show their name.
    void setTitles(const QHash<QString, QString>& titles) { m_titles = titles; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QPointer<Query> m_query;
    QHash<QString, QString> m_titles;
    int m_currentRow = 0;
};

} // namespace chouhao
