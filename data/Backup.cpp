#include "Backup.h"

#include "Clock.h"
#include "Record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlcipher/sqlite3.h>

namespace chouhao::backup {

namespace {

// The whole of `src` into `dest` in one step of the engine's online backup; a page written by
// another connection meanwhile makes the engine start over, so the copy is always consistent.
bool copyInto(Database& dest, Database& src, QString* error)
{
    sqlite3_backup* b = sqlite3_backup_init(dest.handle(), "main", src.handle(), "main");
    if (!b) {
        *error = QString::fromUtf8(sqlite3_errmsg(dest.handle()));
        return false;
    }
    int rc;
    for (int tries = 0;; ++tries) {
        rc = sqlite3_backup_step(b, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries * 100 >= kBusyTimeoutMs)
            break;
        sqlite3_sleep(100);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        *error = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    return true;
}

// A new file name in `folder` that no copy has yet.
QString freshName(const QString& folder, const QString& stem)
{
    const QString base = folder + QLatin1Char('/') + stem + now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path = base + QStringLiteral(".mdb");
    for (int n = 2; QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".part")); ++n)
        path = base + QStringLiteral("-%1.mdb").arg(n);
    return path;
}

// Copies `src` into a new file at `path`, encrypted with `key`, readable by its owner only.
bool copyToFile(Database& src, const QString& path, const QByteArray& key, QString* error)
{
    Database dest;
    if (!dest.create(path, key)) {
        *error = dest.lastError();
        return false;
    }
    const bool ok = copyInto(dest, src, error);
    dest.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!ok)
        QFile::remove(path);
    return ok;
}

void prune(const QString& dataFile)
{
    QStringList copies = list(dataFile);
    while (copies.size() > kKept)
        QFile::remove(copies.takeFirst());
}

} // namespace

QString folderFor(const QString& dataFile)
{
    return QFileInfo(dataFile).absolutePath() + QStringLiteral("/backup");
}

QString fileOf(Database& db)
{
    const char* name = db.handle() ? sqlite3_db_filename(db.handle(), "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

std::optional<QString> make(Database& db, const QByteArray& key, QString* error)
{
    // A server database is backed up by the server's own means (pg_dump, its archive).
    if (db.isServer())
        return QString();
    const QString dataFile = fileOf(db);
    const QString folder = folderFor(dataFile);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法建立备份文件夹 %1").arg(folder);
        return std::nullopt;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = freshName(folder, QStringLiteral("data-"));
    // Written under a temporary name first: a copy cut short never looks like a backup.
    const QString part = path + QStringLiteral(".part");
    if (!copyToFile(db, part, key, error))
        return std::nullopt;
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        *error = QStringLiteral("无法写入备份 %1").arg(path);
        return std::nullopt;
    }
    prune(dataFile);
    return path;
}

QStringList list(const QString& dataFile)
{
    const QDir folder(folderFor(dataFile));
    QStringList out;
    for (const QString& name : folder.entryList({ QStringLiteral("data-*.mdb") }, QDir::Files, QDir::Name))
        out << folder.filePath(name);
    return out;
}

bool check(const QString& file, const QByteArray& key, QString* error)
{
    Database db;
    if (!db.open(file, key)) {
        *error = db.lastError();
        return false;
    }
    Statement st(db, QStringLiteral("PRAGMA quick_check"));
    if (!st.isValid() || st.step() != Statement::Step::Row) {
        *error = st.errorText();
        return false;
    }
    const QString verdict = st.value(0).value_or(QString());
    if (verdict != QLatin1String("ok")) {
        *error = verdict;
        return false;
    }
    const std::optional<QStringList> tables = db.tableNames();
    if (!tables) {
        *error = db.lastError();
        return false;
    }
    for (const char* needed : { "user", "password" })
        if (!tables->contains(QLatin1String(needed))) {
            *error = QStringLiteral("缺少数据表 %1").arg(QLatin1String(needed));
            return false;
        }
    return true;
}

std::optional<Restored> restore(Database& db, const QString& file, const QByteArray& key, QString* error)
{
    if (db.isServer()) {
        *error = QStringLiteral("服务器上的数据库不能用数据文件的备份恢复，请用服务器自己的备份");
        return std::nullopt;
    }
    if (!check(file, key, error))
        return std::nullopt;
    const std::optional<QString> replaced = record::head(db, error);
    if (!replaced)
        return std::nullopt;
    Restored r;
    const std::optional<QString> copy = make(db, key, error);
    if (!copy)
        return std::nullopt;
    r.backupOfCurrent = *copy;

    // The restored file and the record of its restore, made apart and then copied over the data file
    // in one step, so that neither is ever there without the other.
    const QString staged = freshName(folderFor(fileOf(db)), QStringLiteral("restore-")) + QStringLiteral(".part");
    struct Cleanup
    {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup { staged };
    Database stage;
    {
        Database src;
        if (!src.open(file, key)) {
            *error = src.lastError();
            return std::nullopt;
        }
        if (!copyToFile(src, staged, key, error))
            return std::nullopt;
    }
    if (!stage.open(staged, key)) {
        *error = stage.lastError();
        return std::nullopt;
    }
    {
        record::RecordTransaction tx(stage);
        const std::optional<QString> print = tx.isActive() ? record::listFingerprint(stage, error) : std::nullopt;
        if (!tx.isActive()) {
            *error = tx.errorText();
            return std::nullopt;
        }
        if (!print)
            return std::nullopt;
        if (!tx.append(record::Event::restore(QFileInfo(file).fileName(), *replaced, *print)) || !tx.commit()) {
            *error = tx.errorText();
            return std::nullopt;
        }
    }
    const std::optional<QString> head = record::head(stage, error);
    if (!head || !copyInto(db, stage, error))
        return std::nullopt;
    r.head = *head;
    return r;
}

} // namespace chouhao::backup
