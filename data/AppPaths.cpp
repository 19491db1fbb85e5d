#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace chouhao {

namespace {
QString& overrideDir()
{
    static QString dir;
    return dir;
}
} // namespace

QString AppPaths::programDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    return QCoreApplication::applicationDirPath();
}

QString AppPaths::lockFile(const QString& dataFile)
{
    const QString resolved = QFileInfo(dataFile).canonicalFilePath();
    return (resolved.isEmpty() ? QFileInfo(dataFile).absoluteFilePath() : resolved) + QStringLiteral(".lock");
}

QString AppPaths::setProgramDir(const QString& dir)
{
    return std::exchange(overrideDir(), dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath()));
}

} // namespace chouhao
