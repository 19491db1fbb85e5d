#pragma once

// Copies of the data file, made with the engine's online backup right before every change that
// discards data (an import that replaces the list, a void, a new database password, a restore), once
// every check of the change has passed: a refused or empty operation makes none. They lie in backup/
// beside the data file, named data-YYYYMMDD-HHMMSS-mmm.mdb; of the copies so named the newest 20 by
// the time in their names are kept. Nothing else in the folder is ever removed or changed.

#include "Database.h"
#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace chouhao::backup {

inline constexpr int kKept = 20;

// The backup folder of a data file.
QString folderFor(const QString& dataFile);
// The file an open connection works on.
QString fileOf(Database& db);

// Copies the open data file into its backup folder (the copy is encrypted with the key the file was
// opened with), then removes the oldest of the program's copies so that the new one and the 19 newest
// others remain: the copy just made is never removed, even beside copies with later times (a clock
// that was ahead). The operations that discard data call it themselves once every check has passed,
// inside their transaction before anything is written (the copy then holds the state the checks saw).
// Hands back the copy's path; empty on a server, which keeps its own backups.
Result<QString> make(Database& db);

// What the user reads when a change is refused because its copy could not be made.
inline QString notBackedUpText(const QString& why)
{
    return QStringLiteral("无法备份数据文件，未做任何更改。原因如下：%1").arg(why);
}

// The time in the name of a copy this program made (data-YYYYMMDD-HHMMSS-mmm.mdb, a real time);
// nothing for any other file.
std::optional<QDateTime> madeAt(const QString& path);

// The files data-*.mdb in the backup folder of a data file (the program's copies and any the
// organiser put there), oldest first by name.
QStringList list(const QString& dataFile);

// Whether `file` is a sound data file that opens with the key (integrity, tables `user` and `password`).
Result<void> check(const QString& file, const QByteArray& key);

struct Restored
{
    QString backupOfCurrent; // the copy made of the file being replaced
    QString head; // the record's head after the restore
    // The fair-draw commitment that was open before the restore and that the copy holds open too: it
    // stays open (and is not to be revealed for the restore). Nothing when none was open before.
    std::optional<QString> commitmentKept;
};

// What the window and the tool say of a commitment that stays open through a restore.
inline QString commitmentKeptText(const QString& commitment)
{
    return QStringLiteral("恢复前尚未公开的抽签承诺在这份备份中同样尚未公开，它仍然有效，之后的抽签仍按它计算。"
                          "承诺：%1")
        .arg(commitment);
}

// Puts `file` back in place of the open data file, whose key is `key`. The copy must open with
// `copyKey` (empty: `key`), be sound (check()) and pass the same check as `chouhao-db verify`
// (record::verify: its chain, its table against it); otherwise nothing is changed or backed up and
// the failure names why, the first disagreement of its history among them. While a fair-draw
// commitment is open (record::openCommitment), only a copy that holds the same one open is put back:
// any other would undo or bring back draws made under it, so it is refused until the commitment is
// revealed. A copy that does not open with `copyKey` sets `*otherKey` (when given): it was probably
// made before the database password was changed, and the caller may ask for that copy's password and
// call again with it. Then the copy, re-encrypted with `key`, and a record of the restore (the file's
// name, the head of the history it replaces, the restored list's fingerprint) are made aside; the
// current file is backed up; and both are copied over the data file at once.
Result<Restored> restore(Database& db, const QString& file, const QByteArray& key, const QByteArray& copyKey = {},
                         bool* otherKey = nullptr);

} // namespace chouhao::backup
