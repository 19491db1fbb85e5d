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
Result<void> makeTables(Database& db, const QString& initialPassword)
{
    const SqlText& sql = db.sql();
    for (const QString* statement : { &sql.createUser, &sql.createPassword, &sql.createIndexUid, &sql.createIndexGroup,
                                      &sql.createRecord, &sql.createMark, &sql.createNumberFunction,
                                      &sql.createRowIndex, &sql.createSeed, &sql.createRecordFairIndex })
        if (!statement->isEmpty())
            if (Result<void> made = db.exec(*statement); !made)
                return made;
    Statement put(db, sql.insertPasswordRow);
    Statement mark(db, sql.markPut);
    if (!put.bindText(0, passwords::hash(initialPassword)) || !put.run())
        return put.failure();
    if (!mark.bindText(0, QStringLiteral("0")) || !mark.bindText(1, record::kZeroHash) || !mark.run())
        return mark.failure();
    if (Result<void> versioned = db.connection()->setSchemaVersion(kSchemaVersion); !versioned)
        return versioned;
    return db.schemaChanged();
}

Result<void> run(Database& db, const QString& statement)
{
    if (statement.isEmpty())
        return {};
    return db.exec(statement);
}

// The record table's columns, in lower case.
Result<QStringList> recordColumns(Database& db)
{
    Statement probe(db, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(db.sql().recordTable));
    if (!probe.isValid() || probe.step() == Statement::Step::Error)
        return probe.failure();
    QStringList columns;
    for (int c = 0; c < probe.columnCount(); ++c)
        columns << probe.columnName(c).toLower();
    return columns;
}

// Version 1: the record. A store made before it gets its record table with a first record of the
// list as found; a store whose mark shows it held a record but has none keeps it so, for the check
// to report (a history is never begun afresh).
Result<void> toVersion1(Database& db)
{
    const Result<QStringList> tables = db.tableNames();
    if (!tables)
        return tables.failure();
    const bool hasRecord = tables->contains(QStringLiteral("record"), Qt::CaseInsensitive);
    const bool hasMark = tables->contains(QStringLiteral("record_mark"), Qt::CaseInsensitive);
    if (hasRecord) {
        const Result<QStringList> columns = recordColumns(db);
        if (!columns)
            return columns.failure();
        if (!columns->contains(QLatin1String("biaoshi")))
            if (Result<void> added
                = run(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN biaoshi TEXT").arg(db.sql().recordTable));
                !added)
                return added;
    }
    return !hasRecord && !hasMark ? record::beginHistory(db)
        : hasRecord && !hasMark   ? record::markHistory(db)
                                  : Result<void>();
}

// Version 2: the server numbers its rows in the order it stores them (rows already there in the
// order it holds them) and reads numbers in text as the data file does. The data file has both.
Result<void> toVersion2(Database& db)
{
    const SqlText& sql = db.sql();
    for (const QString* statement : { &sql.createNumberFunction, &sql.addRowColumn, &sql.createRowIndex })
        if (Result<void> done = run(db, *statement); !done)
            return done;
    return {};
}

// Version 3: the seeds of commitments in a table of their own, and the record's columns of a draw
// under a commitment, a commitment and a reveal. A record made by version 1's step already has them.
Result<void> toVersion3(Database& db)
{
    const SqlText& sql = db.sql();
    if (Result<void> made = run(db, sql.createSeed); !made)
        return made;
    const Result<QStringList> columns = recordColumns(db);
    if (!columns)
        return columns.failure();
    const std::pair<record::Field, const QString*> added[] = { { record::Input, &sql.addRecordInput },
                                                               { record::Commitment, &sql.addRecordCommitment },
                                                               { record::Seed, &sql.addRecordSeed } };
    for (const auto& [field, statement] : added)
        if (!columns->contains(QLatin1String(record::fieldName(field))))
            if (Result<void> done = run(db, *statement); !done)
                return done;
    return {};
}

// Version 4: an index of the commit and reveal records, so that a draw finds the record's open
// commitment without reading the record through.
Result<void> toVersion4(Database& db)
{
    return run(db, db.sql().createRecordFairIndex);
}

} // namespace

Result<void> createDataFile(const QString& path, const QByteArray& key, const QString& initialPassword)
{
    if (key.isEmpty())
        return fail(Fault::Refused, QStringLiteral("数据库密码设置为空"));
    Database db;
    if (Result<void> created = db.create(path, key); !created)
        return created;
    Result<void> made;
    {
        Transaction tx(db);
        made = tx.isActive() ? makeTables(db, initialPassword) : Result<void>(tx.failure());
        if (made)
            made = tx.commit();
    }
    db.close();
    if (made)
        return {};
    QFile::remove(path);
    qCInfo(lcStore) << "new data file not made";
    return fail(Fault::Engine, made.errorText());
}

Result<void> createServerTables(Database& db, const QString& initialPassword)
{
    const Result<QStringList> names = db.tableNames();
    if (!names)
        return storeFailure(db, names.errorText());
    for (const QString& table :
         { QStringLiteral("user"), QStringLiteral("password"), QStringLiteral("record"), QStringLiteral("record_mark"),
           QStringLiteral("chouhao_meta"), QStringLiteral("fair_seed") })
        if (names->contains(table, Qt::CaseInsensitive))
            return fail(Fault::Refused, QStringLiteral("服务器上的数据库已有表 %1，未做任何改动").arg(table));
    Transaction tx(db);
    if (!tx.isActive())
        return storeFailure(db, tx.errorText());
    if (Result<void> made = makeTables(db, initialPassword); !made)
        return storeFailure(db, made.errorText());
    if (!tx.commit())
        return storeFailure(db, tx.errorText());
    return {};
}

Result<void> migrateStore(Database& db)
{
    Connection& c = *db.connection();
    const Result<bool> hasList = c.hasListTable();
    if (!hasList)
        return storeFailure(db, hasList.errorText());
    if (!*hasList) {
        // Nothing is made here: a store gets its tables only when it is made.
        qCInfo(lcStore) << "store without the list's table refused";
        return fail(Fault::Format,
                    c.filePath().isEmpty()
                        ? QStringLiteral("服务器上的数据库还没有抽签用的表，请先用 chouhao-db create 建立")
                        : QStringLiteral("数据文件中没有选手表 user，不是本程序的数据文件"));
    }
    Result<int> version = c.schemaVersion();
    if (!version)
        return storeFailure(db, version.errorText());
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
        if (!tx.isActive())
            return storeFailure(db, tx.errorText());
        if (Result<void> locked = db.lockRecord(); !locked)
            return storeFailure(db, locked.errorText());
        version = c.schemaVersion();
        if (!version)
            return storeFailure(db, version.errorText());
        qCInfo(lcStore) << "store at schema version" << *version << "brought to" << kSchemaVersion;
        Result<void> migrated;
        if (migrated && *version < 1)
            migrated = toVersion1(db);
        if (migrated && *version < 2)
            migrated = toVersion2(db);
        if (migrated && *version < 3)
            migrated = toVersion3(db);
        if (migrated && *version < 4)
            migrated = toVersion4(db);
        if (migrated && *version < kSchemaVersion)
            migrated = c.setSchemaVersion(kSchemaVersion);
        if (!migrated) {
            qCInfo(lcStore) << "migration from schema version" << *version << "failed";
            return storeFailure(db, migrated.errorText());
        }
        if (!tx.commit())
            return storeFailure(db, tx.errorText());
    }
    if (Result<void> changed = db.schemaChanged(); !changed)
        return storeFailure(db, changed.errorText());
    return {};
}

} // namespace chouhao
