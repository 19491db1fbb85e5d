#include "Schema.h"

#include "Database.h"
#include "Passwords.h"
#include "RecordChain.h"
#include "ServerSql.h"
#include "Statements.h"

#include <QFile>

namespace chouhao {

bool createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword, QString* error)
{
    if (key.isEmpty()) {
        *error = QStringLiteral("数据库密码设置为空");
        return false;
    }
    Database db;
    if (!db.create(path, key)) {
        *error = db.lastError();
        return false;
    }
    bool ok = false;
    {
        Transaction tx(db);
        Query q;
        ok = tx.isActive() && db.exec(sql::createUser) && db.exec(sql::createPassword) && db.exec(sql::createIndexUid)
            && db.exec(sql::createIndexGroup)
            && q.exec(db, sql::insertPasswordRow, { passwords::hash(initialPassword) }) && tx.commit();
        if (!ok)
            *error = !q.errorText().isEmpty() ? q.errorText()
                : !tx.errorText().isEmpty()   ? tx.errorText()
                                              : db.lastError();
    }
    db.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

bool createServerTables(Database& db, const QString& initialPassword, QString* error)
{
    const std::optional<QStringList> names = db.tableNames();
    if (!names) {
        *error = db.lastError();
        return false;
    }
    for (const QString& table : { QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("record") })
        if (names->contains(table, Qt::CaseInsensitive)) {
            *error = QStringLiteral("服务器上的数据库已有表 %1，未做任何改动").arg(table);
            return false;
        }
    Transaction tx(db);
    if (!tx.isActive()) {
        *error = tx.errorText();
        return false;
    }
    for (const QString& statement : server::createStatements())
        if (!db.exec(statement)) {
            *error = db.lastError();
            return false;
        }
    Query q;
    if (!q.exec(db, sql::insertPasswordRow, { passwords::hash(initialPassword) })) {
        *error = q.errorText();
        return false;
    }
    if (!tx.commit()) {
        *error = tx.errorText();
        return false;
    }
    // The record's table too, now, before desks could race to make it.
    return record::ensure(db, error);
}

} // namespace chouhao
