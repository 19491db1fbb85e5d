#pragma once

// Copies of the data file, made with the engine's online backup before every change that discards
// data (an import that replaces the list, a void, a new database password, a restore). They lie in
// backup/ beside the data file, named by date and time; the newest 20 are kept.

#include "Database.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace chouhao::backup {

inline constexpr int kKept = 20;

// The backup folder of a data file.
QString folderFor(const QString& dataFile);
// The file an open connection works on.
QString fileOf(Database& db);

// Copies the open data file into its backup folder (the copy is encrypted with the same key) and
// drops the oldest copies beyond the newest 20. Returns the copy's path; empty on a server, which
// keeps its own backups.
std::optional<QString> make(Database& db, const QByteArray& key, QString* error);

// The copies of a data file, oldest first.
QStringList list(const QString& dataFile);

// Whether `file` is a sound data file that opens with the key (integrity, tables `user` and `password`).
bool check(const QString& file, const QByteArray& key, QString* error);

struct Restored
{
    QString backupOfCurrent; // the copy made of the file being replaced
    QString head; // the record's head after the restore
};

// Puts `file` back in place of the open data file: checks it, backs up the current file, then copies
// it over the current one together with a record of the restore (the file's name, the head of the
// history it replaces and the restored list's fingerprint), all at once.
std::optional<Restored> restore(Database& db, const QString& file, const QByteArray& key, QString* error);

} // namespace chouhao::backup
