#include "Schema.h"

#include "Database.h"
#include "Passwords.h"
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

} // namespace chouhao
