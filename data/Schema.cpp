#include "Schema.h"

#include "Database.h"
#include "Passwords.h"
#include "RecordChain.h"
#include "StoreLog.h"

#include <QFile>

namespace chouhao {

namespace {

// The tables of a new store, the password row, the mark of an empty record and the version, inside
// the caller's transaction.
bool makeTables(Database& db, const QString& initialPassword, QString* error)
{
    const SqlText& sql = db.sql();
    for (const QString* statement :
         { &sql.createUser, &sql.createPassword, &sql.createIndexUid, &sql.createIndexGroup, &sql.createRecord,
           &sql.createMark, &sql.createNumberFunction, &sql.createRowIndex, &sql.createSeed })
        if (!statement->isEmpty() && !db.exec(*statement)) {
            *error = db.lastError();
            return false;
        }
    Statement put(db, sql.insertPasswordRow);
    Statement mark(db, sql.markPut);
    if (!put.bindText(0, passwords::hash(initialPassword)) || !put.run()) {
        *error = put.errorText();
        return false;
    }
    if (!mark.bindText(0, QStringLiteral("0")) || !mark.bindText(1, record::kZeroHash) || !mark.run()) {
        *error = mark.errorText();
        return false;
    }
    if (!db.connection()->setSchemaVersion(kSchemaVersion, error))
        return false;
    if (!db.schemaChanged()) {
        *error = db.lastError();
        return false;
    }
    return true;
}

bool run(Database& db, const QString& statement, QString* error)
{
    if (statement.isEmpty() || db.exec(statement))
        return true;
    *error = db.lastError();
    return false;
}

// Version 1: the record. A store made before it gets its record table with a first record of the
// list as found; a store whose mark shows it held a record but has none keeps it so, for the check
// to report (a history is never begun afresh).
bool toVersion1(Database& db, QString* error)
{
    const std::optional<QStringList> tables = db.tableNames();
    if (!tables) {
        *error = db.lastError();
        return false;
    }
    const bool hasRecord = tables->contains(QStringLiteral("record"), Qt::CaseInsensitive);
    const bool hasMark = tables->contains(QStringLiteral("record_mark"), Qt::CaseInsensitive);
    if (hasRecord) {
        Statement probe(db, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(db.sql().recordTable));
        bool flag = false;
        if (!probe.isValid() || (probe.step() == Statement::Step::Error)) {
            *error = probe.errorText();
            return false;
        }
        for (int c = 0; c < probe.columnCount(); ++c)
            flag = flag || probe.columnName(c).compare(QLatin1String("biaoshi"), Qt::CaseInsensitive) == 0;
        if (!flag
            && !run(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN biaoshi TEXT").arg(db.sql().recordTable), error))
            return false;
    }
    const Result<void> history = !hasRecord && !hasMark ? record::beginHistory(db)
        : hasRecord && !hasMark                         ? record::markHistory(db)
                                                        : Result<void>();
    if (!history)
        *error = history.errorText();
    return history.ok();
}

// Version 2: the server numbers its rows in the order it stores them (rows already there in the
// order it holds them) and reads numbers in text as the data file does. The data file has both.
bool toVersion2(Database& db, QString* error)
{
    const SqlText& sql = db.sql();
    return run(db, sql.createNumberFunction, error) && run(db, sql.addRowColumn, error)
        && run(db, sql.createRowIndex, error);
}

// Version 3: the seeds of commitments in a table of their own, and the record's columns of a draw
// under a commitment, a commitment and a reveal. A record made by version 1's step already has them.
bool toVersion3(Database& db, QString* error)
{
    const SqlText& sql = db.sql();
    if (!run(db, sql.createSeed, error))
        return false;
    Statement probe(db, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(sql.recordTable));
    if (!probe.isValid() || probe.step() == Statement::Step::Error) {
        *error = probe.errorText();
        return false;
    }
    QStringList columns;
    for (int c = 0; c < probe.columnCount(); ++c)
        columns << probe.columnName(c).toLower();
    probe = Statement();
    const std::pair<record::Field, const QString*> added[] = { { record::Input, &sql.addRecordInput },
                                                               { record::Commitment, &sql.addRecordCommitment },
                                                               { record::Seed, &sql.addRecordSeed } };
    for (const auto& [field, statement] : added)
        if (!columns.contains(QLatin1String(record::fieldName(field))) && !run(db, *statement, error))
            return false;
    return true;
}

} // namespace

Result<void> createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword)
{
    if (key.isEmpty())
        return fail(Fault::Refused, QStringLiteral("数据库密码设置为空"));
    Database db;
    if (!db.create(path, key))
        return fail(db.openFault(), db.lastError());
    QString error;
    bool ok = false;
    {
        Transaction tx(db);
        ok = tx.isActive() && makeTables(db, initialPassword, &error);
        if (ok && !tx.commit()) {
            error = tx.errorText();
            ok = false;
        } else if (!tx.isActive() && !ok && error.isEmpty()) {
            error = tx.errorText();
        }
    }
    db.close();
    if (ok)
        return {};
    QFile::remove(path);
    qCInfo(lcStore) << "new data file not made";
    return fail(Fault::Engine, error);
}

Result<void> createServerTables(Database& db, const QString& initialPassword)
{
    const std::optional<QStringList> names = db.tableNames();
    if (!names)
        return storeFailure(db, db.lastError());
    for (const QString& table :
         { QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("record"), QStringLiteral("record_mark"),
           QStringLiteral("chouhao_meta"), QStringLiteral("fair_seed") })
        if (names->contains(table, Qt::CaseInsensitive))
            return fail(Fault::Refused, QStringLiteral("服务器上的数据库已有表 %1，未做任何改动").arg(table));
    Transaction tx(db);
    if (!tx.isActive())
        return storeFailure(db, tx.errorText());
    QString error;
    if (!makeTables(db, initialPassword, &error))
        return storeFailure(db, error);
    if (!tx.commit())
        return storeFailure(db, tx.errorText());
    return {};
}

Result<void> migrateStore(Database& db)
{
    Connection& c = *db.connection();
    QString error;
    bool hasList = false;
    if (!c.hasListTable(&error, &hasList))
        return storeFailure(db, error);
    if (!hasList) {
        // Nothing is made here: a store gets its tables only when it is made.
        qCInfo(lcStore) << "store without the list's table refused";
        return fail(Fault::Format,
                    c.filePath().isEmpty()
                        ? QStringLiteral("服务器上的数据库还没有抽签用的表，请先用 chouhao-db create 建立")
                        : QStringLiteral("数据文件中没有选手表 user，不是本程序的数据文件"));
    }
    std::optional<int> version = c.schemaVersion(&error);
    if (!version)
        return storeFailure(db, error);
    if (*version > kSchemaVersion) {
        qCInfo(lcStore) << "store of schema version" << *version << "is newer than" << kSchemaVersion;
        return fail(
            Fault::Format,
            QStringLiteral("这个数据库由较新版本的程序建立（格式 %1，本程序只认得格式 %2 及以前的），请换用新版程序")
                .arg(*version)
                .arg(kSchemaVersion));
    }
    if (*version < kSchemaVersion) {
        // One desk at a time: the first to open an older store brings it up, the others find it done.
        Transaction tx(db, Transaction::Kind::Immediate);
        if (!tx.isActive() || !db.lockRecord())
            return storeFailure(db, tx.isActive() ? db.lastError() : tx.errorText());
        version = c.schemaVersion(&error);
        if (!version)
            return storeFailure(db, error);
        qCInfo(lcStore) << "store at schema version" << *version << "brought to" << kSchemaVersion;
        const bool migrated = (*version >= 1 || toVersion1(db, &error)) && (*version >= 2 || toVersion2(db, &error))
            && (*version >= 3 || toVersion3(db, &error))
            && (*version >= kSchemaVersion || c.setSchemaVersion(kSchemaVersion, &error));
        if (!migrated) {
            qCInfo(lcStore) << "migration from schema version" << *version << "failed";
            return storeFailure(db, error);
        }
        if (!tx.commit())
            return storeFailure(db, tx.errorText());
    }
    if (!db.schemaChanged())
        return storeFailure(db, db.lastError());
    return {};
}

} // namespace chouhao
