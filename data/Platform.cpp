#include "Platform.h"

#include <QFile>

#include <cstdio>

namespace chouhao::platform {

namespace {

std::optional<QByteArray> readLine()
{
    QByteArray line;
    for (int c = std::getchar(); c != '\n'; c = std::getchar()) {
        if (c == EOF) {
            if (line.isEmpty())
                return std::nullopt;
            break;
        }
        line.append(char(c));
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

void showPrompt(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
}

} // namespace

} // namespace chouhao::platform

#ifdef _WIN32

#include <windows.h>

#include <string>

namespace chouhao::platform {

void disableCoreDumps()
{
    // Windows writes a dump only where an administrator turned on local dumps; without the error
    // dialog no one is offered to send one either.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

std::optional<QByteArray> readSecretLine(const char* prompt)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(in, &mode);
    if (console)
        SetConsoleMode(in, mode & ~DWORD(ENABLE_ECHO_INPUT));
    showPrompt(prompt);
    std::optional<QByteArray> line = readLine();
    if (console) {
        SetConsoleMode(in, mode);
        std::fputc('\n', stderr);
    }
    return line;
}

Result<void> createOwnerOnlyFile(const QString& path)
{
    const std::wstring name = path.toStdWString();
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(Fault::Engine, QStringLiteral("Windows 错误代码 %1").arg(GetLastError()));
    CloseHandle(h);
    return {};
}

FileLock::FileLock(const QString& path)
{
    const std::wstring name = path.toStdWString();
    // No sharing at all: a second open, by any user, fails while this handle lives.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        m_state = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? State::Busy : State::Unavailable;
        m_error = QStringLiteral("Windows 错误代码 %1").arg(code);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_state = State::Held;
}

FileLock::~FileLock()
{
    if (m_state == State::Held)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

} // namespace chouhao::platform

#else

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace chouhao::platform {

void disableCoreDumps()
{
    // Hard limit too, so that nothing this process starts can raise it again.
    const rlimit none { 0, 0 };
    setrlimit(RLIMIT_CORE, &none);
}

namespace {

termios g_shown {};

// Ctrl+C while the password is typed must not leave the terminal without echo.
extern "C" void restoreEchoAndEnd(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_shown);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

std::optional<QByteArray> readSecretLine(const char* prompt)
{
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_shown) == 0;
    constexpr int kEnding[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
    if (terminal) {
        for (const int sig : kEnding)
            std::signal(sig, restoreEchoAndEnd);
        termios hidden = g_shown;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // Echo goes off before the prompt shows, so nothing typed after it is ever shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    showPrompt(prompt);
    std::optional<QByteArray> line = readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_shown);
        for (const int sig : kEnding)
            std::signal(sig, SIG_DFL);
        std::fputc('\n', stderr); // the Enter that was not shown
    }
    return line;
}

Result<void> createOwnerOnlyFile(const QString& path)
{
    // The mode at creation, so that the file is never readable by others, not even for a moment.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(Fault::Engine, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return {};
}

FileLock::FileLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        fchmod(fd, 0644); // whatever the umask; fails harmlessly on another user's file
    else
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC); // another user's lock file
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // flock() works on a read-only descriptor and goes with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        m_state = code == EWOULDBLOCK ? State::Busy : State::Unavailable;
        m_error = QString::fromLocal8Bit(std::strerror(code));
        return;
    }
    m_handle = fd;
    m_state = State::Held;
}

FileLock::~FileLock()
{
    if (m_state == State::Held)
        ::close(int(m_handle));
}

} // namespace chouhao::platform

#endif
