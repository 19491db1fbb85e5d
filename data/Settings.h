#pragma once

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
    QByteArray databaseKey() const;
    // The key, or empty with a text (Chinese, for the operator) naming the file and the key when
    // the file is missing or unreadable or holds no key.
    QByteArray databaseKey(QString* problem) const;
    QString server() const;
    QString contactEmail() const;
    QString initialPassword() const;

    bool setDatabaseKey(const QByteArray& key);
    // Writes a complete settings file.
    static bool write(const QString& file, const QByteArray& key, const QString& email, const QString& initialPassword);

private:
    QString value(const char* key) const;
    QString m_file;
};

} // namespace chouhao
