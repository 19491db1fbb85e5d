#pragma once

#include <QByteArray>
#include <QStringList>

namespace chouhao {
class Database;
}

namespace chouhao::tool {

// Runs one command of chouhao-db; messages go to standard error, results to standard output.
// Returns the process exit status.
int run(const QStringList& args);

// Each command lives in a function of its own so that other parts of the program can add theirs.
using Command = int (*)(const QStringList& args);
void addCommand(const char* name, Command command);

// What the commands share: messages to standard error, the installation's key, the data file.
void say(const QString& text);
// The window's texts, with their Windows line breaks made plain for a terminal.
void sayText(const QString& text);
bool loadKey(QByteArray* key);
// Opens the installation's data file (a file made before the record gets its first record, unless
// `recordFound` is false: verify only reads).
bool openData(Database& db, QByteArray* key = nullptr, bool recordFound = true);

// The record's commands, each in a file of its own.
int verifyCommand(const QStringList& args); // verify
int logCommand(const QStringList& args); // log [--csv FILE]
int drawCommand(const QStringList& args); // draw UID GROUP | draw --remaining GROUP
int voidCommand(const QStringList& args); // void UID GROUP --reason TEXT
int backupsCommand(const QStringList& args); // backups
int restoreCommand(const QStringList& args); // restore FILE

} // namespace chouhao::tool
