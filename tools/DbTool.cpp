#include "DbTool.h"

#include "AdminTexts.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "OutcomeTexts.h"
#include "TextCodec.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "AppPaths.h"
#include "Backup.h"
#include "ContestSummary.h"
#include "Database.h"
#include "Error.h"
#include "InstalledStore.h"
#include "Record.h"
#include "Schema.h"
#include "Settings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <string>

namespace chouhao::tool {

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

const char* const kUsage = "usage: chouhao-db [--dir DIR] create [PATH] | rekey | summary | import FILE [--append] | "
                           "export FILE | verify | log [--csv FILE] | draw UID GROUP | draw --remaining GROUP | "
                           "void UID GROUP --reason TEXT | backups | restore FILE";

bool settingsFound(const Settings& settings)
{
    if (!settings.exists())
        say(QStringLiteral("settings file not found: %1").arg(settings.file()));
    return settings.exists();
}

// The key from the settings; an empty one means the settings file is missing or has no key.
bool loadKey(QByteArray* key)
{
    const Settings settings = Settings::installed();
    if (!settingsFound(settings))
        return false;
    *key = settings.databaseKey();
    if (key->isEmpty()) {
        say(QStringLiteral("no database password in %1").arg(settings.file()));
        return false;
    }
    return true;
}

namespace {

// create on a server: the tables in its (empty) database.
int createOnServer(const Settings& settings)
{
    Database db;
    if (!openInstalledStore(db, settings)) {
        say(QStringLiteral("cannot connect to the server: %1").arg(db.lastError()));
        return 1;
    }
    QString error;
    if (!createServerTables(db, settings.initialPassword(), &error)) {
        say(QStringLiteral("cannot create the tables on the server: %1").arg(error));
        return 1;
    }
    say(QStringLiteral("created the tables on the server"));
    return 0;
}

int create(const QStringList& args)
{
    if (const Settings settings = Settings::installed(); args.isEmpty() && !settings.server().isEmpty())
        return createOnServer(settings);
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
    if (!Settings::installed().server().isEmpty()) {
        say(QStringLiteral("a server database has no key of its own: change its users' passwords on the server; "
                           "nothing changed"));
        return 1;
    }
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
    QString error;
    const std::optional<QString> copy = backup::make(db, key, &error);
    if (!copy) {
        say(QStringLiteral("cannot back up the data file: %1; nothing changed").arg(error));
        return 1;
    }
    say(QStringLiteral("backup (with the old password): %1").arg(*copy));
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
    Database db;
    if (!openData(db))
        return 1;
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

} // namespace

void sayText(const QString& text)
{
    QString plain = text;
    say(plain.replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

// The installation's store: the server when the settings name one, else the data file.
bool openData(Database& db, QByteArray* keyOut)
{
    const Settings settings = Settings::installed();
    if (!settingsFound(settings))
        return false;
    QByteArray key;
    if (settings.server().isEmpty() && !loadKey(&key))
        return false;
    if (!openInstalledStore(db, settings)) {
        say(QStringLiteral("cannot open %1: %2").arg(storeName(settings), db.lastError()));
        return false;
    }
    // A file made before the record gets its first record here; a read-only one is read as it is.
    QString ignored;
    record::ensure(db, &ignored);
    if (keyOut)
        *keyOut = key;
    return true;
}

namespace {

// import FILE [--append]: the window's import of a file, overwrite mode unless --append. A .xlsx file
// is read as an Excel workbook, any other as comma-separated text.
int importFile(const QStringList& args)
{
    const bool append = args.contains(QLatin1String("--append"));
    QStringList files = args;
    files.removeAll(QLatin1String("--append"));
    if (files.size() != 1) {
        say(QString::fromLatin1(kUsage));
        return 2;
    }
    Database db;
    QByteArray key;
    if (!openData(db, &key))
        return 1;
    if (!append) {
        QString error;
        const std::optional<QString> copy = backup::make(db, key, &error);
        if (!copy) {
            say(QStringLiteral("cannot back up the data file: %1; nothing changed").arg(error));
            return 1;
        }
        if (!copy->isEmpty())
            say(QStringLiteral("backup: %1").arg(*copy));
    }
    admin::ImportResult r;
    try {
        if (admin::isExcelFile(files.at(0))) {
            admin::XlsxRecords workbook(files.at(0));
            r = admin::importRows(db, workbook, !append);
        } else {
            const std::unique_ptr<admin::CsvRecords> records = admin::CsvRecords::openFile(files.at(0));
            r = admin::importRows(db, *records, !append);
        }
    } catch (const Error& e) {
        say(e.text());
        return 1;
    }
    const admin::OutcomeText t = admin::outcomeText(r);
    if (r.outcome != admin::ImportResult::Outcome::Done) {
        sayText(t.text);
        return 1;
    }
    say(t.text + QStringLiteral(" (%1)").arg(r.rows));
    say(QStringLiteral("名单指纹：") + r.fingerprint);
    return 0;
}

// export FILE: the window's export, without the dialog; an Excel workbook when FILE ends in .xlsx.
int exportFile(const QStringList& args)
{
    if (args.size() != 1) {
        say(QString::fromLatin1(kUsage));
        return 2;
    }
    Database db;
    if (!openData(db))
        return 1;
    QString error;
    const std::optional<qint64> rows = admin::countContestants(db, &error);
    if (!rows) {
        sayText(admin::text::queryFailed(error));
        return 1;
    }
    if (*rows == 0) {
        sayText(admin::text::exportEmpty);
        return 1;
    }
    try {
        const admin::ExportResult r = admin::isExcelFile(args.at(0)) ? admin::exportContestantsXlsx(db, args.at(0))
                                                                     : admin::exportContestants(db, args.at(0));
        const admin::OutcomeText t = admin::outcomeText(r);
        using Outcome = admin::ExportResult::Outcome;
        switch (r.outcome) {
            case Outcome::QueryFailed:
                sayText(t.text);
                return 1;
            case Outcome::OpenFailed: // the tool also says why
                say(t.text + QStringLiteral(": ") + r.error);
                return 1;
            case Outcome::Done:
                say(t.text + QStringLiteral(" (%1)").arg(r.rows));
                return 0;
        }
    } catch (const Error& e) {
        say(e.text());
    }
    return 1;
}

std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> c { { "create", create },         { "rekey", rekey },
                                              { "summary", summary },       { "import", importFile },
                                              { "export", exportFile },     { "verify", verifyCommand },
                                              { "log", logCommand },        { "draw", drawCommand },
                                              { "void", voidCommand },      { "backups", backupsCommand },
                                              { "restore", restoreCommand } };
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
