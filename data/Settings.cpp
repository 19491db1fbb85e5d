#include "Settings.h"

#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <optional>

namespace chouhao {

namespace {
const char* const kKey = "database/password";
const char* const kServer = "database/server";
const char* const kEmail = "contact/email";
const char* const kInitial = "login/initial_password";

// QSettings reads an unquoted value holding a comma as a list (a password "a,b" came back empty)
// and cuts it at a semicolon. A value written by hand is therefore taken from its line as it stands;
// a quoted one, the form QSettings itself writes, goes through QSettings for its escapes.
std::optional<QString> valueAsWritten(const QString& file, const char* sectionAndKey)
{
    const QString path = QString::fromLatin1(sectionAndKey);
    const QString section = path.section(QLatin1Char('/'), 0, 0);
    const QString key = path.section(QLatin1Char('/'), 1);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString current;
    std::optional<QString> found;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (current == section && line.left(eq).trimmed() == key)
            found = line.mid(eq + 1).trimmed();
    }
    if (found && found->startsWith(QLatin1Char('"')))
        return std::nullopt;
    return found;
}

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
    if (std::optional<QString> written = valueAsWritten(m_file, key))
        return *written;
    QSettings ini(m_file, QSettings::IniFormat);
    return ini.value(QString::fromLatin1(key)).toString();
}

QByteArray Settings::databaseKey() const
{
    return value(kKey).toUtf8();
}

QByteArray Settings::databaseKey(QString* problem) const
{
    const QString where = QDir::toNativeSeparators(m_file);
    const QString which = QStringLiteral("[database] 节的 password 项（数据库密码）");
    QFile f(m_file);
    if (!QFileInfo(m_file).isFile()) {
        *problem = QStringLiteral("找不到设置文件 %1，无法读取其中%2。").arg(where, which);
        return {};
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("无法读取设置文件 %1（%2），无法读取其中%3。").arg(where, f.errorString(), which);
        return {};
    }
    QByteArray key = databaseKey();
    if (key.isEmpty())
        *problem = QStringLiteral("设置文件 %1 中没有%2，或其值为空。").arg(where, which);
    return key;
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
