#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

namespace chouhao {

// The installation's settings file (INI, beside the executable):
//   [database] password          key of the encrypted data file; with a server, the password of
//                                the server's user (may be empty: PostgreSQL's password file)
//   [database] server            a PostgreSQL connection string; empty for the data file
//   [contact]  email             contact address shown in the credits and the notice
//   [login]    initial_password  operator password of a new data file, named in the login hint
// No default for any of them stands in the code; the installation ships the file.
class Settings
{
public:
    explicit Settings(const QString& file);
    static Settings installed(); // the file beside the executable

    QString file() const { return m_file; }
    bool exists() const;
    // [section] key as every setting is read: a value as it stands after `=` (blanks at either end
    // dropped), or, in double quotes, with QSettings' escapes. Empty when absent.
    QString value(const QString& section, const QString& key) const;
    // Sets [section] key by changing that one line of the file (the last one, the one that is read), or
    // by adding it after the section's last setting, or a new section at the end; every other line,
    // comment and blank line stays byte for byte. The value is written so that this class and QSettings
    // read it back exactly (in double quotes with QSettings' escapes when it needs any). The new file
    // replaces the old one at once, with its permissions; a new file is readable by its owner only.
    // Section and key are plain names (letters, digits, `_`). On failure nothing is changed and
    // the failure holds a Chinese text naming the file.
    Result<void> setValue(const QString& section, const QString& key, const QString& value);
    QByteArray databaseKey() const;
    // The key, or empty with a text (Chinese, for the operator) naming the file and the key when
    // the file is missing or unreadable or holds no key.
    QByteArray databaseKey(QString* problem) const;
    QString server() const;
    // The server schema of the contest's tables ([database] schema); empty: the connection
    // string's search_path, else `public`.
    QString schema() const;
    QString contactEmail() const;
    QString initialPassword() const;

    // The key line of [database] only (setValue).
    Result<void> setDatabaseKey(const QByteArray& key);
    // Sets the three settings of a new installation, creating the file when it is missing.
    static bool write(const QString& file, const QByteArray& key, const QString& email, const QString& initialPassword);

private:
    QString m_file;
};

} // namespace chouhao
