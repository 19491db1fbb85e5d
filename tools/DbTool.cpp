#include "DbTool.h"
#include "ToolTexts.h"

#include "AdminTexts.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "ExportTarget.h"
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
#include "Platform.h"
#include "RecordChain.h"
#include "Rekey.h"
#include "Schema.h"
#include "Settings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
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

bool settingsFound(const Settings& settings)
{
    if (!settings.exists())
        say(text::settingsMissing(settings.file()));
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
        say(text::noDatabaseKey(settings.file()));
        return false;
    }
    return true;
}

namespace {

// 32 letters and digits from the system's random source: more than 180 bits.
QByteArray newDatabaseKey()
{
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key += kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))];
    return key;
}

// create on a server: the tables in its (empty) database.
int createOnServer(const Settings& settings)
{
    Database db;
    if (!openInstalledStore(db, settings)) {
        say(text::serverConnectFailed(db.lastError()));
        return 1;
    }
    QString error;
    if (!createServerTables(db, settings.initialPassword(), &error)) {
        say(text::serverCreateFailed(error));
        return 1;
    }
    say(text::serverCreated);
    return 0;
}

int create(const QStringList& args)
{
    if (const Settings settings = Settings::installed(); args.isEmpty() && !settings.server().isEmpty())
        return createOnServer(settings);
    const QString path = args.isEmpty() ? AppPaths::dataFile() : args.at(0);
    Settings settings = Settings::installed();
    if (!settingsFound(settings))
        return 1;
    QString error;
    QByteArray key = settings.databaseKey();
    if (key.isEmpty()) {
        // A new installation: its own random key, never one built into the program. An existing
        // data file is never given a key it was not made with.
        if (QFileInfo::exists(path)) {
            say(text::createFailed(path, QStringLiteral("文件已存在")));
            return 1;
        }
        key = newDatabaseKey();
        if (!settings.setDatabaseKey(key, &error)) {
            say(text::createFailed(path, error));
            return 1;
        }
        say(text::keyGenerated(settings.file()));
    }
    if (!createDataFile(path, key, settings.initialPassword(), &error)) {
        say(text::createFailed(path, error));
        return 1;
    }
    say(text::created(QFileInfo(path).absoluteFilePath()));
    return 0;
}

int rekey(const QStringList&)
{
    if (!Settings::installed().server().isEmpty()) {
        say(text::serverHasNoKey);
        return 1;
    }
    QByteArray key;
    if (!loadKey(&key))
        return 1;
    Settings settings = Settings::installed();
    if (!tool::settingsWritable(settings)) {
        say(text::settingsNotWritable(settings.file()));
        return 1;
    }
    const platform::FileLock running(AppPaths::lockFile(AppPaths::dataFile()));
    if (running.state() == platform::FileLock::State::Busy) {
        say(text::programRunning(AppPaths::dataFile()));
        return 1;
    }
    // Typed in the terminal's encoding; the setting holds UTF-8.
    const QByteArray typed = platform::readSecretLine(text::newKeyPrompt).value_or(QByteArray());
    const QString newText = QString::fromLocal8Bit(typed);
    const QByteArray newKey = newText.toUtf8();
    if (newKey.isEmpty()) {
        say(text::newKeyEmpty);
        return 1;
    }
    if (newText.toLocal8Bit() != typed) {
        say(text::newKeyNotText);
        return 1;
    }
    if (newKey == key) {
        say(text::newKeySame);
        return 1;
    }
    // Every check has passed: a copy with the old password comes right before the re-encryption,
    // which rewrites every page.
    {
        Database db;
        if (!db.open(AppPaths::dataFile(), key)) {
            say(text::openFailedNothingChanged(AppPaths::dataFile(), db.lastError()));
            return 1;
        }
        QString error;
        const std::optional<QString> copy = backup::make(db, key, &error);
        if (!copy) {
            say(text::backupFailed(error));
            return 1;
        }
        say(text::backupWithOldKey(*copy));
    }
    const RekeyResult r = rekeyInstallation(AppPaths::dataFile(), settings, newKey,
                                            [](Settings& s, const QByteArray& k) { return s.setDatabaseKey(k); });
    using Outcome = RekeyResult::Outcome;
    switch (r.outcome) {
        case Outcome::Done:
            say(text::keyChanged);
            return 0;
        case Outcome::SettingsNotWritable:
            say(text::settingsNotWritable(r.error));
            return 1;
        case Outcome::OpenFailed:
            say(text::openFailedNothingChanged(AppPaths::dataFile(), r.error));
            return 1;
        case Outcome::RekeyFailed:
            say(text::rekeyFailed(r.error));
            return 1;
        case Outcome::KeyPutBack:
            say(text::keyPutBack(r.error));
            return 1;
        case Outcome::KeyLost:
            // The file is re-encrypted, the setting still holds the old key and the old key could not be put back.
            say(text::keyLost(r.error, settings.file()));
            return 2;
    }
    return 1;
}

int summary(const QStringList&)
{
    Database db;
    if (!openData(db))
        return 1;
    Query q;
    const ContestSummary s = computeContestSummary(db, q, QDateTime::currentDateTime());
    if (s.outcome == ContestSummary::Outcome::Failed) {
        say(text::queryFailed + s.error);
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
bool openData(Database& db, QByteArray* keyOut, bool recordFound)
{
    const Settings settings = Settings::installed();
    if (!settingsFound(settings))
        return false;
    QByteArray key;
    if (settings.server().isEmpty() && !loadKey(&key))
        return false;
    if (!openInstalledStore(db, settings)) {
        say(text::openFailed(storeName(settings), db.lastError()));
        return false;
    }
    // A file made before the record gets its first record here; a read-only one is read as it is.
    QString ignored;
    if (recordFound)
        record::ensure(db, &ignored);
    if (keyOut)
        *keyOut = key;
    return true;
}

namespace {

// import FILE [--append]: the window's import of a file, overwrite mode unless --append. A .xlsx file
// is read as an Excel workbook, any other as comma-separated text. The whole file is checked and what
// the import will do is printed before anything changes; the copy of an overwrite comes last.
int importFile(const QStringList& args)
{
    const bool append = args.contains(QLatin1String("--append"));
    QStringList files = args;
    files.removeAll(QLatin1String("--append"));
    if (files.size() != 1) {
        say(text::usage);
        return 2;
    }
    Database db;
    QByteArray key;
    if (!openData(db, &key))
        return 1;
    admin::ImportResult r;
    try {
        // An .ods or .xls file is refused with advice, whatever its name.
        const std::unique_ptr<admin::RecordSource> records = admin::openListFile(files.at(0));
        const admin::ImportPlan plan = admin::planImport(db, *records, !append);
        if (!plan.ok()) {
            sayText(admin::outcomeText(plan.check).text);
            return 1;
        }
        sayText(admin::planText(plan, admin::kPlanGroups));
        if (!append && plan.storedDrawn > 0)
            say(text::drawnOrdersCleared(plan.storedDrawn));
        if (!append) {
            QString error;
            const std::optional<QString> copy = backup::make(db, key, &error);
            if (!copy) {
                say(text::backupFailed(error));
                return 1;
            }
            if (!copy->isEmpty())
                say(text::backupMade(*copy));
        }
        r = admin::importRows(db, *records, plan);
    } catch (const Error& e) {
        say(e.text());
        return 1;
    }
    const admin::OutcomeText t = admin::outcomeText(r);
    if (r.outcome != admin::ImportResult::Outcome::Done) {
        sayText(t.text);
        return 1;
    }
    say(t.text + text::rowCount(r.rows));
    say(QStringLiteral("名单指纹：") + r.fingerprint);
    return 0;
}

// export FILE: the window's export, without the dialog; an Excel workbook when FILE ends in .xlsx.
int exportFile(const QStringList& options)
{
    const bool force = options.contains(QLatin1String("--force"));
    QStringList args = options;
    args.removeAll(QLatin1String("--force"));
    if (args.size() != 1) {
        say(text::usage);
        return 2;
    }
    if (const QString refused = AppPaths::outputRefusal(args.at(0)); !refused.isEmpty()) {
        say(refused);
        return 1;
    }
    if (QFileInfo(args.at(0)).exists() && !force) {
        say(text::exportExists(args.at(0)));
        return 1;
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
                say(t.text + QStringLiteral("：") + r.error);
                return 1;
            case Outcome::Done:
                say(t.text + text::rowCount(r.rows));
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
        say(text::usage);
        return 2;
    }
    const auto it = commands().find(args.at(0).toStdString());
    if (it == commands().end()) {
        say(text::usage);
        return 2;
    }
    return it->second(args.mid(1));
}

} // namespace chouhao::tool
