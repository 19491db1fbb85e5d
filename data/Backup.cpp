#include "Backup.h"

#include "Clock.h"
#include "Fingerprint.h"
#include "RecordChain.h"
#include "RecordCheck.h"
#include "StoreLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace chouhao::backup {

namespace {

// The whole of `src` into `dest` in one step of the engine's online backup; a page written by
// another connection meanwhile makes the engine start over, so the copy is always consistent.
Result<void> copyInto(Database& dest, Database& src)
{
    sqlite3_backup* b = sqlite3_backup_init(dest.handle(), "main", src.handle(), "main");
    if (!b)
        return fail(Fault::Engine, QString::fromUtf8(sqlite3_errmsg(dest.handle())));
    int rc;
    for (int tries = 0;; ++tries) {
        rc = sqlite3_backup_step(b, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries * 100 >= kBusyTimeoutMs)
            break;
        sqlite3_sleep(100);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        return fail(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? Fault::Busy : Fault::Engine,
                    QString::fromUtf8(sqlite3_errstr(rc)));
    return {};
}

const QString kStamp = QStringLiteral("yyyyMMdd-HHmmss-zzz");

// A new file name in `folder` that no file has yet, with the time of now (a millisecond later for each
// name taken), so that every copy has the exact form of the program's copies.
QString freshName(const QString& folder, const QString& stem)
{
    QDateTime at = now();
    for (;;) {
        QString path = folder + QLatin1Char('/') + stem + at.toString(kStamp) + QStringLiteral(".mdb");
        if (!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".part")))
            return path;
        at = at.addMSecs(1);
    }
}

// Copies `src` into a new file at `path`, encrypted with `key`, readable by its owner only.
Result<void> copyToFile(Database& src, const QString& path, const QByteArray& key)
{
    Database dest;
    if (Result<void> created = dest.create(path, key); !created)
        return created;
    Result<void> copied = copyInto(dest, src);
    dest.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!copied)
        QFile::remove(path);
    return copied;
}

// Removes the oldest of the program's own copies beyond the newest kKept - 1 besides `justMade`.
void prune(const QString& dataFile, const QString& justMade)
{
    const QDir folder(folderFor(dataFile));
    std::vector<std::pair<QDateTime, QString>> own;
    for (const QString& name : folder.entryList({ QStringLiteral("data-*.mdb") }, QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(name);
        if (QFileInfo(path) == QFileInfo(justMade) || QFileInfo(path).isSymLink())
            continue;
        if (const std::optional<QDateTime> at = madeAt(path))
            own.emplace_back(*at, path);
    }
    std::sort(own.begin(), own.end());
    for (std::size_t i = 0; i + (kKept - 1) < own.size(); ++i)
        QFile::remove(own[i].second);
}

// Why a copy may not replace a file whose commitment `open` is open: it does not hold it open.
QString commitmentNotInCopy(const QString& open, const std::optional<QString>& inCopy)
{
    return QStringLiteral("当前数据文件中有尚未公开的抽签承诺：%1\r\n%2恢复它会撤销或重做这个承诺之下的抽签。"
                          "请先公开这个承诺的种子（抽签窗口管理菜单中的“公开抽签种子”，或 chouhao-db reveal），"
                          "再恢复备份。没有备份或更改任何数据。")
        .arg(open,
             inCopy ? QStringLiteral("这份备份中尚未公开的是另一个承诺：%1\r\n").arg(*inCopy)
                    : QStringLiteral("这份备份中没有这个尚未公开的承诺。"));
}

// The data file's open failed because the key does not fit the file (or it is no data file at all).
bool notOpenedWithKey(const QString& error)
{
    return error == QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB));
}

} // namespace

QString folderFor(const QString& dataFile)
{
    return QFileInfo(dataFile).absolutePath() + QStringLiteral("/backup");
}

QString fileOf(Database& db)
{
    return db.filePath();
}

Result<QString> make(Database& db)
{
    // A server database is backed up by the server's own means (pg_dump, its archive).
    const QString dataFile = fileOf(db);
    if (dataFile.isEmpty())
        return QString();
    const QByteArray key = db.connection()->fileKey();
    const QString folder = folderFor(dataFile);
    if (!QDir().mkpath(folder))
        return fail(Fault::Engine, QStringLiteral("无法建立备份文件夹 %1").arg(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = freshName(folder, QStringLiteral("data-"));
    // Written under a temporary name first: a copy cut short never looks like a backup.
    const QString part = path + QStringLiteral(".part");
    // Inside the change's transaction the engine copies nothing from the connection that holds it:
    // the copy is read through a connection of its own, which sees the file as the checks saw it
    // (nothing is written yet, and the transaction keeps every other writer out).
    Database reader;
    if (db.inTransaction())
        if (Result<void> opened = reader.open(dataFile, key); !opened)
            return fail(Fault::Engine, opened.errorText());
    if (Result<void> copied = copyToFile(reader.isOpen() ? reader : db, part, key); !copied)
        return fail(Fault::Engine, copied.errorText());
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        return fail(Fault::Engine, QStringLiteral("无法写入备份 %1").arg(path));
    }
    qCDebug(lcStore) << "backup made:" << path;
    prune(dataFile, path);
    return path;
}

std::optional<QDateTime> madeAt(const QString& path)
{
    static const QRegularExpression own(QStringLiteral("^data-(\\d{8}-\\d{6}-\\d{3})\\.mdb$"));
    const QRegularExpressionMatch m = own.match(QFileInfo(path).fileName());
    if (!m.hasMatch())
        return std::nullopt;
    const QDateTime at = QDateTime::fromString(m.captured(1), kStamp);
    if (!at.isValid())
        return std::nullopt;
    return at;
}

QStringList list(const QString& dataFile)
{
    const QDir folder(folderFor(dataFile));
    QStringList out;
    for (const QString& name : folder.entryList({ QStringLiteral("data-*.mdb") }, QDir::Files, QDir::Name))
        out << folder.filePath(name);
    return out;
}

Result<void> check(const QString& file, const QByteArray& key)
{
    Database db;
    if (Result<void> opened = db.open(file, key); !opened)
        return opened;
    Statement st(db, QStringLiteral("PRAGMA quick_check"));
    if (!st.isValid() || st.step() != Statement::Step::Row)
        return st.failure();
    const QString verdict = st.value(0).value_or(QString());
    if (verdict != QLatin1String("ok"))
        return fail(Fault::Format, verdict);
    const Result<QStringList> tables = db.tableNames();
    if (!tables)
        return tables.failure();
    for (const char* needed : { "user", "password" })
        if (!tables->contains(QLatin1String(needed)))
            return fail(Fault::Format, QStringLiteral("缺少数据表 %1").arg(QLatin1String(needed)));
    return {};
}

Result<Restored> restore(Database& db, const QString& file, const QByteArray& key, const QByteArray& copyKey,
                         bool* otherKey)
{
    if (otherKey)
        *otherKey = false;
    if (fileOf(db).isEmpty())
        return fail(Fault::Refused, QStringLiteral("服务器上的数据库不能用数据文件的备份恢复，请用服务器自己的备份"));
    if (!QFileInfo(file).isFile())
        return fail(Fault::Refused, QStringLiteral("找不到备份文件 %1").arg(file));
    const QByteArray itsKey = copyKey.isEmpty() ? key : copyKey;

    // Every check first, on the copy itself: it opens, it is sound, its history verifies.
    Database src;
    if (const Result<void> opened = src.open(file, itsKey); !opened) {
        // A data file is whole pages of 1024 bytes; anything else is no data file, whatever the key.
        const qint64 size = QFileInfo(file).size();
        if (!notOpenedWithKey(opened.errorText()) || size == 0 || size % 1024 != 0)
            return fail(Fault::Refused, QStringLiteral("无法打开备份：%1").arg(opened.errorText()));
        if (otherKey)
            *otherKey = true;
        return fail(Fault::Refused,
                    copyKey.isEmpty() || copyKey == key
                        ? QStringLiteral("备份无法用当前的数据库密码打开，它可能是在更换数据库密码之前做的；"
                                         "请用做这份备份时的数据库密码恢复")
                        : QStringLiteral("备份无法用输入的数据库密码打开：密码不对，或者文件不是本程序的数据文件"));
    }
    if (const Result<void> sound = check(file, itsKey); !sound)
        return fail(Fault::Refused, QStringLiteral("备份已损坏：%1").arg(sound.errorText()));
    const record::Verdict verdict = record::verify(src);
    if (!verdict.ok)
        return fail(Fault::Refused, QStringLiteral("备份的抽签记录核对未通过：%1").arg(verdict.problem.simplified()));
    const Result<QString> replaced = record::head(db);
    if (!replaced)
        return replaced.failure();
    // A commitment open now decides the draws until its reveal: only a copy that holds it open keeps
    // them as they were made.
    const Result<std::optional<QString>> openNow = record::openCommitment(db);
    if (!openNow)
        return openNow.failure();
    const Result<std::optional<QString>> openInCopy = record::openCommitment(src);
    if (!openInCopy)
        return openInCopy.failure();
    if (*openNow && *openInCopy != *openNow)
        return fail(Fault::Refused, commitmentNotInCopy(**openNow, *openInCopy));

    // The restored file, with the current key and the record of its restore, made apart and then
    // copied over the data file in one step, so that neither is ever there without the other.
    const QString staged = freshName(folderFor(fileOf(db)), QStringLiteral("restore-")) + QStringLiteral(".part");
    struct Cleanup
    {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup { staged };
    if (Result<void> copied = copyToFile(src, staged, itsKey); !copied)
        return copied.failure();
    src.close();
    Database stage;
    if (Result<void> opened = stage.open(staged, itsKey); !opened)
        return opened.failure();
    if (itsKey != key)
        if (Result<void> rekeyed = stage.rekey(key); !rekeyed)
            return rekeyed.failure();
    {
        record::RecordTransaction tx(stage);
        if (!tx.isActive())
            return fail(Fault::Engine, tx.errorText());
        const Result<QString> print = record::listFingerprint(stage);
        if (!print)
            return print.failure();
        if (!tx.append(record::Event::restore(QFileInfo(file).fileName(), *replaced, *print)) || !tx.commit())
            return fail(Fault::Engine, tx.errorText());
    }
    const Result<QString> head = record::head(stage);
    if (!head)
        return head.failure();

    // Every check has passed: the current file is backed up right before it is replaced.
    Restored r;
    r.commitmentKept = *openNow;
    const Result<QString> copy = make(db);
    if (!copy)
        return copy.failure();
    r.backupOfCurrent = *copy;
    if (Result<void> copied = copyInto(db, stage); !copied)
        return copied.failure();
    r.head = *head;
    return r;
}

} // namespace chouhao::backup
