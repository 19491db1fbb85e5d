#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace chouhao {

namespace {

QString runtimeDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

QString stem(const QString& title)
{
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(title.toUtf8().toHex())).arg(getuid());
}

// The running copy's door for later copies, beside its lock.
QString doorOf(const QString& title)
{
    return QDir(runtimeDir()).filePath(stem(title) + QStringLiteral(".sock"));
}

// Knocks on the running copy's door; no answer is awaited. Plain sockets: no application exists yet.
void knock(const QString& title)
{
    const QByteArray path = QFile::encodeName(doorOf(title));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const char front[] = "front\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, front, sizeof(front) - 1);
    }
    ::close(fd);
}

} // namespace

bool claimSingleInstance(const QString& title)
{
    // A lock file in the user's runtime folder stands in for the title lookup: the lock dies with
    // its process, so a crashed copy does not block the next start.
    const QString name = stem(title) + QStringLiteral(".lock");
    static std::unique_ptr<QLockFile> lock;
    lock = std::make_unique<QLockFile>(QDir(runtimeDir()).filePath(name));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    knock(title);
    return false;
}

void listenForLaterCopies(const QString& title, QObject* context, std::function<void()> comeToFront)
{
    auto* door = new QLocalServer(context);
    // A door left behind by a copy that crashed; this copy holds the lock, so it is nobody's.
    QLocalServer::removeServer(doorOf(title));
    door->setSocketOptions(QLocalServer::UserAccessOption);
    if (!door->listen(doorOf(title)))
        return;
    QObject::connect(door, &QLocalServer::newConnection, context, [door, comeToFront = std::move(comeToFront)] {
        while (QLocalSocket* visitor = door->nextPendingConnection()) {
            QObject::connect(visitor, &QLocalSocket::disconnected, visitor, &QObject::deleteLater);
            comeToFront();
        }
    });
}

} // namespace chouhao
