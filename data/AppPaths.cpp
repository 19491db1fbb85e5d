#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QStringList>

#include <filesystem>
#include <utility>

namespace chouhao {

namespace {
QString& overrideDir()
{
    static QString dir;
    return dir;
}
// The real path of a file, following symbolic links even when they dangle, or of its folder for a
// file not there yet.
QString resolved(const QString& fileName)
{
    QString path = QFileInfo(fileName).absoluteFilePath();
    for (int hops = 0; hops < 40 && QFileInfo(path).isSymLink(); ++hops)
        path = QFileInfo(path).symLinkTarget();
    const QFileInfo info(path);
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

bool sameFile(const QString& a, const QString& b)
{
    if (QString::compare(resolved(a), resolved(b), kCase) == 0)
        return true;
    // A hard link: another name of the same file.
    // Built from UTF-8, which needs no locale: a wide name converted under the default "C" locale
    // throws for any name that is not ASCII.
    const auto path = [](const QString& name) {
        const QByteArray utf8 = name.toUtf8();
        return std::filesystem::path(
            std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), size_t(utf8.size())));
    };
    std::error_code ec;
    return std::filesystem::equivalent(path(a), path(b), ec) && !ec;
}

} // namespace

QString AppPaths::inUse(const QString& fileName)
{
    const QString data = dataFile();
    const QStringList files { data,
                              data + QStringLiteral("-journal"),
                              data + QStringLiteral("-wal"),
                              data + QStringLiteral("-shm"),
                              lockFile(data),
                              settingsFile() };
    for (const QString& file : files)
        if (sameFile(fileName, file))
            return QDir::toNativeSeparators(file);
    return QString();
}

QString AppPaths::outputRefusal(const QString& fileName)
{
    const QString file = inUse(fileName);
    if (file.isEmpty())
        return QString();
    return QStringLiteral("不能写入程序正在使用的文件 %1：它是数据文件、其锁文件或日志文件，或者设置文件，"
                          "替换它会丢失数据。请另选一个文件名。")
        .arg(file);
}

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
