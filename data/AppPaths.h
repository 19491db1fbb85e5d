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
};

} // namespace chouhao
