#pragma once

// What differs between Windows and the POSIX systems, in one place.

#include "Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <cstdint>

namespace chouhao::platform {

// A crash must leave no memory image on disk: memory holds the database key and typed passwords.
void disableCoreDumps();

// Shows prompt on standard error, then reads one line from standard input, without its line break.
// From a terminal the typed characters are not shown. nullopt at the end of the input.
std::optional<QByteArray> readSecretLine(const char* prompt);

// Makes a new, empty file that only its owner may read or write (0600 on POSIX; on Windows it takes
// its folder's access rights). Fails when the file exists already.
Result<void> createOwnerOnlyFile(const QString& path);

// An exclusive lock on a file, held until the object goes or the process ends, killed or not. The
// lock file is made readable by everyone, so that a copy started by any user on the same folder
// sees it.
class FileLock
{
public:
    enum class State {
        Held,
        Busy, // another process holds it
        Unavailable // the file can neither be made nor opened; error() says why
    };

    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State state() const { return m_state; }
    QString error() const { return m_error; }

private:
    State m_state = State::Unavailable;
    QString m_error;
    std::intptr_t m_handle = -1;
};

} // namespace chouhao::platform
