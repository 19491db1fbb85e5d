/*
 * Reads and changes single settings of an INI file while leaving its other lines as they were.
 * Reading scans the raw lines for the last matching key and hands only double-quoted values to
 * QSettings for unescaping. Writing lets QSettings produce the escaped form in a scratch file,
 * splices that into the original bytes, reads the result back in both ways and only then replaces
 * the file. A Settings object holds just the path, so each call reads the file afresh and sees
 * changes made outside the program.
 */
#include "Settings.h"

#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

namespace chouhao {

namespace {
// Used for both reading and writing the key, so that databaseKey and setDatabaseKey cannot end up
// on different settings.
const char* const kDatabase = "database";
const char* const kPassword = "password";

// One line of the file as the reader sees it: the section a header opens, or a setting's key and
// value (as written, blanks at either end dropped); comments and other lines are neither.
struct IniLine
{
    // At most one of section and key is set. An optional is needed because "[]" is a header with
    // an empty name, which differs from no header.
    std::optional<QString> section;
    std::optional<QString> key;
    QString value;
};

IniLine parseLine(const QByteArray& raw, bool first)
{
    IniLine out;
    QString line = QString::fromUtf8(raw).trimmed();
    // Only the first line can carry a byte order mark. Left in place, it would hide a header
    // there, because the line would not begin with a bracket.
    if (first && line.startsWith(QChar(0xFEFF)))
        line = line.mid(1).trimmed();
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
        out.section = line.mid(1, line.size() - 2).trimmed();
        return out;
    }
    // The first `=` divides the line, so a value may hold more of them: "server=host=db port=5432"
    // gives the key "server" and the value "host=db port=5432".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // eq is -1 without an equals sign and 0 when nothing stands before it; neither is a setting.
    if (eq <= 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
        return out;
    out.key = line.left(eq).trimmed();
    out.value = line.mid(eq + 1).trimmed();
    return out;
}

// The file's lines, each with its line break (the last one may have none).
QList<QByteArray> splitLines(const QByteArray& content)
{
    // Joining the pieces gives back exactly the input, which splice relies on to keep untouched
    // lines: "a\r\nb" becomes "a\r\n" and "b". Empty content gives an empty list.
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < content.size()) {
        const qsizetype nl = content.indexOf('\n', from);
        const qsizetype to = nl < 0 ? content.size() : nl + 1;
        lines << content.mid(from, to - from);
        from = to;
    }
    return lines;
}

// Takes off one "\n" and then one "\r", so both Unix and Windows line ends are handled.
QByteArray withoutBreak(const QByteArray& line)
{
    QByteArray s = line;
    if (s.endsWith('\n'))
        s.chop(1);
    if (s.endsWith('\r'))
        s.chop(1);
    return s;
}

// QSettings reads an unquoted value holding a comma as a list (a password "a,b" came back empty)
// and cuts it at a semicolon. A value written by hand is therefore taken from its line as it stands;
// a quoted one, the form QSettings itself writes, goes through QSettings for its escapes.
std::optional<QString> valueAsWritten(const QByteArray& content, const QString& section, const QString& key)
{
    // The scan runs to the end of the file without stopping at a match, so the last entry wins,
    // also when a section is opened twice. Names are compared with case.
    QString current;
    std::optional<QString> found;
    const QList<QByteArray> lines = splitLines(content);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine line = parseLine(lines.at(i), i == 0);
        if (line.section)
            current = *line.section;
        else if (line.key && current == section && *line.key == key)
            found = line.value;
    }
    return found;
}

// A file that cannot be opened, a missing key and an empty value all return an empty string; a
// caller that must tell them apart has to check for itself.
QString readValue(const QString& file, const QString& section, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const std::optional<QString> written = valueAsWritten(f.readAll(), section, key);
    if (!written)
        return {};
    if (!written->startsWith(QLatin1Char('"')))
        return *written;
    const QSettings ini(file, QSettings::IniFormat);
    return ini.value(section + QLatin1Char('/') + key).toString();
}

// Limits names to ASCII so that toLatin1 loses nothing and QSettings writes the key unescaped,
// which the prefix search in writtenForm depends on.
bool plainName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_'))
            return false;
    return true;
}

// The text after `key=` that QSettings writes for the value, in double quotes whenever it differs from
// the value itself (an escape, or `@@`), so that the reader above hands it to QSettings.
std::optional<QByteArray> writtenForm(const QString& key, const QString& value)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return std::nullopt;
    const QString file = scratch.filePath(QStringLiteral("value.ini"));
    {
        // The block ends the QSettings object before the file is read, and sync puts the value on
        // disk so that status can report a failed write.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("s/") + key, value);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return std::nullopt;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = key.toLatin1() + '=';
    for (const QByteArray& line : splitLines(f.readAll())) {
        const QByteArray bare = withoutBreak(line);
        if (!bare.startsWith(prefix))
            continue;
        QByteArray form = bare.mid(prefix.size());
        // QSettings writes the value "@x" as @@x without quotes. Taken as it stands, that would
        // read back as "@@x", so it is quoted here; a,b already comes out quoted and stays as it
        // is.
        if (form != value.toUtf8() && !form.startsWith('"'))
            form = '"' + form + '"';
        return form;
    }
    return std::nullopt;
}

// `content` with [section] key set to `form`, every other line kept.
QByteArray splice(const QByteArray& content, const QString& section, const QString& key, const QByteArray& form)
{
    QList<QByteArray> lines = splitLines(content);
    const qsizetype firstBreak = content.indexOf('\n');
    // New lines follow the style of the file's first line break; a file without one gets "\n".
    const QByteArray eol = firstBreak > 0 && content.at(firstBreak - 1) == '\r' ? "\r\n" : "\n";
    const QByteArray setting = key.toLatin1() + '=' + form;

    QString current;
    qsizetype keyLine = -1; // the key's last line in the section
    qsizetype lastInSection = -1; // the section's last header or setting
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine line = parseLine(lines.at(i), i == 0);
        if (line.section) {
            current = *line.section;
            // Recording the header too gives a section without settings a place for its first one.
            if (current == section)
                lastInSection = i;
        } else if (line.key && current == section) {
            // Comments and blank lines do not move this mark, so a new key goes directly below the
            // last setting and above any comments that follow it.
            lastInSection = i;
            if (*line.key == key)
                keyLine = i;
        }
    }
    if (keyLine >= 0) {
        const QByteArray old = lines.at(keyLine);
        // Keeps the line's own ending, even none: for "password=old\r\n" the bare text is 12
        // bytes, so mid(12) returns "\r\n".
        lines[keyLine] = setting + old.mid(withoutBreak(old).size());
        return lines.join();
    }
    if (lastInSection >= 0) {
        // Without this the new setting would run on in the same line as the old last one.
        if (!lines.at(lastInSection).endsWith('\n'))
            lines[lastInSection] += eol;
        lines.insert(lastInSection + 1, setting + eol);
        return lines.join();
    }
    // Ends an unfinished last line and adds a blank line before the header: "[a]\nx=1" becomes
    // "[a]\nx=1\n\n[b]\ny=2\n". Empty content starts with the header directly.
    QByteArray out = content;
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += eol;
    if (!out.isEmpty())
        out += eol;
    return out + '[' + section.toLatin1() + ']' + eol + setting + eol;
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

QString Settings::value(const QString& section, const QString& key) const
{
    return readValue(m_file, section, key);
}

// Nothing touches the real file until the last step, so each earlier return leaves it as it was.
Result<void> Settings::setValue(const QString& section, const QString& key, const QString& value)
{
    const QString where = QDir::toNativeSeparators(m_file);
    if (!plainName(section) || !plainName(key))
        return fail(Fault::Refused, QStringLiteral("设置项名称 [%1] %2 无效").arg(section, key));
    QByteArray content;
    const bool existed = QFileInfo::exists(m_file);
    QFile::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (existed) {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            return fail(Fault::Engine, QStringLiteral("无法读取设置文件 %1（%2）").arg(where, f.errorString()));
        content = f.readAll();
        permissions = f.permissions();
    }
    const std::optional<QByteArray> form = writtenForm(key, value);
    if (!form)
        return fail(Fault::Refused, QStringLiteral("无法为设置文件 %1 生成 [%2] %3 的值").arg(where, section, key));
    const QByteArray updated = splice(content, section, key, *form);

    // The new text is read back, by this class and by QSettings, before it replaces the file.
    QTemporaryDir scratch;
    const QString trial = scratch.filePath(QStringLiteral("trial.ini"));
    {
        // The block closes the trial file, which flushes it, before the two readers open it.
        QFile t(trial);
        if (!scratch.isValid() || !t.open(QIODevice::WriteOnly) || t.write(updated) != updated.size())
            return fail(Fault::Engine, QStringLiteral("无法为设置文件 %1 建立临时文件").arg(where));
    }
    const QSettings check(trial, QSettings::IniFormat);
    // Both readers must return the exact value, because readValue uses QSettings for quoted values
    // only and other code may read the file through QSettings.
    if (readValue(trial, section, key) != value || check.value(section + QLatin1Char('/') + key).toString() != value)
        return fail(
            Fault::Refused,
            QStringLiteral("设置文件 %1 中的 [%2] %3 无法写成能原样读回的形式，未做更改").arg(where, section, key));

    QSaveFile out(m_file);
    // QSaveFile writes to a temporary file and puts it in place at commit. The checks stop at the
    // first failure, and without a commit the old file stays. Permissions are set before any
    // content is written.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(permissions) || out.write(updated) != updated.size()
        || !out.commit())
        return fail(Fault::Engine, QStringLiteral("无法写入设置文件 %1（%2），未做更改").arg(where, out.errorString()));
    return {};
}

QByteArray Settings::databaseKey() const
{
    return value(QString::fromLatin1(kDatabase), QString::fromLatin1(kPassword)).toUtf8();
}

// `problem` must not be null. It is written only when the key comes back empty, so test the
// returned key and not the text.
QByteArray Settings::databaseKey(QString* problem) const
{
    const QString where = QDir::toNativeSeparators(m_file);
    const QString which = QStringLiteral("[database] 节的 password 项（数据库密码）");
    QFile f(m_file);
    if (!QFileInfo(m_file).isFile()) {
        *problem = QStringLiteral("找不到设置文件 %1，无法读取其中%2。").arg(where, which);
        return {};
    }
    // Opening here only tests that the file is readable, to give a precise message; databaseKey()
    // then reads it again.
    if (!f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("无法读取设置文件 %1（%2），无法读取其中%3。").arg(where, f.errorString(), which);
        return {};
    }
    QByteArray key = databaseKey();
    if (key.isEmpty())
        *problem = QStringLiteral("设置文件 %1 中没有%2，或其值为空。").arg(where, which);
    return key;
}

// Blanks inside double quotes survive value(), so trimming again makes a quoted blank value count
// as empty. schema() does the same.
QString Settings::server() const
{
    return value(QStringLiteral("database"), QStringLiteral("server")).trimmed();
}

QString Settings::schema() const
{
    return value(QStringLiteral("database"), QStringLiteral("schema")).trimmed();
}

QString Settings::contactEmail() const
{
    return value(QStringLiteral("contact"), QStringLiteral("email"));
}

QString Settings::initialPassword() const
{
    return value(QStringLiteral("login"), QStringLiteral("initial_password"));
}

// The key passes through QString and comes back as UTF-8, so it must be valid UTF-8 to survive
// unchanged.
Result<void> Settings::setDatabaseKey(const QByteArray& key)
{
    return setValue(QString::fromLatin1(kDatabase), QString::fromLatin1(kPassword), QString::fromUtf8(key));
}

// Each setValue replaces the file separately and the chain stops at the first failure, so settings
// written before it remain. On a new file the first call creates it and the later ones keep its
// permissions.
bool Settings::write(const QString& file, const QByteArray& key, const QString& email, const QString& initialPassword)
{
    Settings s(file);
    return s.setDatabaseKey(key) && s.setValue(QStringLiteral("contact"), QStringLiteral("email"), email)
        && s.setValue(QStringLiteral("login"), QStringLiteral("initial_password"), initialPassword);
}

} // namespace chouhao
