#include "DbTool.h"

#include "data/AppPaths.h"
#include "data/ContestSummary.h"
#include "data/Database.h"
#include "data/Schema.h"
#include "data/Settings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <string>

namespace chouhao::tool {

namespace {

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

const char* const kUsage = "usage: chouhao-db [--dir DIR] create [PATH] | rekey | summary | import FILE [--append] | "
                           "export FILE";

// The key from the settings; an empty one means the settings file is missing or has no key.
bool loadKey(QByteArray* key)
{
    const Settings settings = Settings::installed();
    if (!settings.exists()) {
        say(QStringLiteral("settings file not found: %1").arg(settings.file()));
        return false;
    }
    *key = settings.databaseKey();
    if (key->isEmpty()) {
        say(QStringLiteral("no database password in %1").arg(settings.file()));
        return false;
    }
    return true;
}

int create(const QStringList& args)
{
    const QString path = args.isEmpty() ? AppPaths::dataFile() : args.at(0);
    QByteArray key;
    if (!loadKey(&key))
        return 1;
    const Settings settings = Settings::installed();
    QString error;
    if (!createDataFile(path, key, settings.initialPassword(), &error)) {
        say(QStringLiteral("cannot create %1: %2").arg(path, error));
        return 1;
    }
    say(QStringLiteral("created %1").arg(QFileInfo(path).absoluteFilePath()));
    return 0;
}

int rekey(const QStringList&)
{
    QByteArray key;
    if (!loadKey(&key))
        return 1;
    QTextStream in(stdin);
    std::fputs("new database password: ", stderr);
    const QByteArray newKey = in.readLine().toUtf8();
    if (newKey.isEmpty()) {
        say(QStringLiteral("the new database password must not be empty; nothing changed"));
        return 1;
    }
    Database db;
    if (!db.open(AppPaths::dataFile(), key)) {
        say(QStringLiteral("cannot open %1: %2; nothing changed").arg(AppPaths::dataFile(), db.lastError()));
        return 1;
    }
    if (!db.rekey(newKey)) {
        say(QStringLiteral("cannot change the database password: %1; nothing changed").arg(db.lastError()));
        return 1;
    }
    db.close();
    Settings settings = Settings::installed();
    if (!settings.setDatabaseKey(newKey)) {
        // The file is re-encrypted but the setting still holds the old key: say so loudly.
        say(QStringLiteral("the data file now uses the new password, but %1 could not be written: "
                           "put the new password into [database] password by hand")
                .arg(settings.file()));
        return 2;
    }
    say(QStringLiteral("database password changed"));
    return 0;
}

int summary(const QStringList&)
{
    QByteArray key;
    if (!loadKey(&key))
        return 1;
    Database db;
    if (!db.open(AppPaths::dataFile(), key)) {
        say(QStringLiteral("cannot open %1: %2").arg(AppPaths::dataFile(), db.lastError()));
        return 1;
    }
    Query q;
    const ContestSummary s = computeContestSummary(db, q, QDateTime::currentDateTime());
    if (s.outcome == ContestSummary::Outcome::Failed) {
        say(QStringLiteral("数据库查询失败，原因如下：") + s.error);
        return 1;
    }
    std::fputs(s.text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> c{{"create", create}, {"rekey", rekey}, {"summary", summary}};
    return c;
}

} // namespace

void addCommand(const char* name, Command command)
{
    commands()[name] = command;
}

int run(const QStringList& args)
{
    if (args.isEmpty()) {
        say(QString::fromLatin1(kUsage));
        return 2;
    }
    const auto it = commands().find(args.at(0).toStdString());
    if (it == commands().end()) {
        say(QString::fromLatin1(kUsage));
        return 2;
    }
    return it->second(args.mid(1));
}

} // namespace chouhao::tool
