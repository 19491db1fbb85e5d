#include "Settings.h"

#include "AppPaths.h"

#include <QFileInfo>
#include <QSettings>

namespace chouhao {

namespace {
const char* const kKey = "database/password";
const char* const kServer = "database/server";
const char* const kEmail = "contact/email";
const char* const kInitial = "login/initial_password";
} // namespace

Settings::Settings(const QString& file)
    : m_file(file)
{
}

Settings Settings::installed()
{
    return Settings(AppPaths::settingsFile());
}

bool Settings::exists() const
{
    return QFileInfo(m_file).isFile();
}

QString Settings::value(const char* key) const
{
    QSettings ini(m_file, QSettings::IniFormat);
    return ini.value(QString::fromLatin1(key)).toString();
}

QByteArray Settings::databaseKey() const
{
    return value(kKey).toUtf8();
}

QString Settings::server() const
{
    return value(kServer).trimmed();
}

QString Settings::contactEmail() const
{
    return value(kEmail);
}

QString Settings::initialPassword() const
{
    return value(kInitial);
}

bool Settings::setDatabaseKey(const QByteArray& key)
{
    QSettings ini(m_file, QSettings::IniFormat);
    ini.setValue(QString::fromLatin1(kKey), QString::fromUtf8(key));
    ini.sync();
    return ini.status() == QSettings::NoError;
}

bool Settings::write(const QString& file, const QByteArray& key, const QString& email, const QString& initialPassword)
{
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(QString::fromLatin1(kKey), QString::fromUtf8(key));
    ini.setValue(QString::fromLatin1(kEmail), email);
    ini.setValue(QString::fromLatin1(kInitial), initialPassword);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace chouhao
