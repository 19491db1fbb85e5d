#pragma once

#include <QString>

namespace chouhao {

// Where the installation's files lie: beside the executable, whatever the working directory.
// Tests point it at a temporary folder.
class AppPaths
{
public:
    static QString programDir();
    // Empty: back to the executable's folder. Returns the folder set before (empty if none).
    static QString setProgramDir(const QString& dir);
    static QString dataFile() { return programDir() + QStringLiteral("/data.mdb"); }
    static QString settingsFile() { return programDir() + QStringLiteral("/chouhao.ini"); }
    // The lock beside a data file. Named after the resolved file, so that every path to it (a link,
    // another spelling of the folder) finds the same lock.
    static QString lockFile(const QString& dataFile);
    // The installation's file in use that an output to `fileName` would replace: the data file, its
    // lock, its journal, WAL and shared-memory files, or the settings file, once links (symbolic, a
    // dangling one too, and hard) and other spellings of the path are resolved; empty for any other
    // file. Every output of the program (export, sheet, record) asks it before it writes.
    static QString inUse(const QString& fileName);
    // Why an output to `fileName` is refused, on one line of Chinese; empty when it is not.
    static QString outputRefusal(const QString& fileName);
};

} // namespace chouhao
