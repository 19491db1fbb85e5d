#include "ExportTarget.h"

#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace chouhao::admin {

namespace {

// The real path of a file, or of its folder for a file not there yet.
QString resolved(const QString& fileName)
{
    const QFileInfo info(fileName);
    QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    const QString dir = info.absoluteDir().canonicalPath();
    return dir.isEmpty() ? info.absoluteFilePath() : QDir(dir).filePath(info.fileName());
}

#ifdef _WIN32
constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

} // namespace

QString fileInUse(const QString& fileName)
{
    const QString data = AppPaths::dataFile();
    const QStringList inUse { data,
                              data + QStringLiteral("-journal"),
                              data + QStringLiteral("-wal"),
                              data + QStringLiteral("-shm"),
                              AppPaths::lockFile(data),
                              AppPaths::settingsFile() };
    const QString target = resolved(fileName);
    for (const QString& file : inUse)
        if (QString::compare(target, resolved(file), kCase) == 0)
            return QDir::toNativeSeparators(file);
    return QString();
}

} // namespace chouhao::admin
