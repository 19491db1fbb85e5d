#pragma once

// One readable Chinese line for each recorded event, as the record window and the list of backups
// show it. chouhao-db log keeps the stored form.

#include "RecordChain.h"

#include <QHash>
#include <QString>

namespace chouhao::recordtext {

// "抽号", "代抽", "作废", "导入名单" …
QString kindWord(const record::Event& e);
// What happened to whom, e.g. "青年组  3003 黎宇轩  第 8 号（12 人中剩 10 个号）"; `name` is the
// contestant's name, empty when unknown.
QString details(const record::Event& e, const QString& name);
// kindWord, two blanks, details.
QString line(const record::Event& e, const QString& name);

// Contestants' names as the list holds them now, looked up once per contestant number.
class ContestantNames
{
public:
    explicit ContestantNames(Database& db)
        : m_db(db)
    {
    }
    // The name of `uid` in `group` (in any group when it has no row there); empty when the list
    // has none or it cannot be read.
    QString of(const QString& uid, const QString& group);

private:
    Database& m_db;
    QHash<QString, QList<QPair<QString, QString>>> m_rows; // uid -> (group, name)
};

} // namespace chouhao::recordtext
