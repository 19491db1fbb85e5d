#include "SingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

#include <unistd.h>

namespace chouhao {

bool claimSingleInstance(const QString& title)
{
    // A lock file in the user's runtime folder stands in for the title lookup: the lock dies with
    // its process, so a crashed copy does not block the next start.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    const QString name = QStringLiteral("%1-%2.lock").arg(QString::fromLatin1(title.toUtf8().toHex())).arg(getuid());
    static std::unique_ptr<QLockFile> lock;
    lock = std::make_unique<QLockFile>(QDir(dir).filePath(name));
    lock->setStaleLockTime(0);
    return lock->tryLock(0);
}

} // namespace chouhao
