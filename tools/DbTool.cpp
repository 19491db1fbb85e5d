#include "DbTool.h"
#include "ToolStore.h"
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
#include "ContestSummary.h"
#include "Database.h"
#include "Error.h"
#include "InstalledStore.h"
#include "Platform.h"
#include "Rekey.h"
#include "Schema.h"
#include "Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>
#include <optional>
#include <string>

namespace chouhao::tool {

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

void sayText(const QString& text)
{
    QString plain = text;
    say(plain.replace(QLatin1String("\r\n"), QLatin1String("\n")));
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

// create on a server: the tables in its (empty) database. The store is made here, not opened the way
// the other commands open it: nothing may be created in it before its tables.
int createOnServer(const Settings& settings)
{
    Database db;
    if (const Result<void> opened = openInstalledStore(db, settings, true); !opened) {
        say(describeOpen(opened.failure()).line());
        return 1;
    }
    if (const Result<void> made = createServerTables(db, settings.initialPassword()); !made) {
        say(text::serverCreateFailed(made.errorText()));
        return 1;
    }
    say(text::serverCreated);
    return 0;
}

int create(const Invocation& in)
{
    Settings settings = Settings::installed();
    if (!settings.exists()) {
        say(text::settingsMissing(settings.file()));
        return 1;
    }
    if (in.arguments().isEmpty() && !settings.server().isEmpty())
        return createOnServer(settings);
    const QString path = in.arguments().isEmpty() ? AppPaths::dataFile() : in.arguments().at(0);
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
        // The settings file is made its owner's alone before the key goes in (the write keeps the
        // file's mode): a file others may read would hand them the data file. A file its owner may
        // not write stays so, and the write is refused as before.
        const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!QFile::setPermissions(settings.file(), QFile::permissions(settings.file()) & own)) {
            say(text::createFailed(path,
                                   QStringLiteral("无法把设置文件 %1 设为只有所有者可以读写，没有把数据库密码写入其中")
                                       .arg(QDir::toNativeSeparators(settings.file()))));
            return 1;
        }
        if (const Result<void> stored = settings.setDatabaseKey(key); !stored) {
            say(text::createFailed(path, stored.errorText()));
            return 1;
        }
        say(text::keyGenerated(settings.file()));
    }
    if (const Result<void> made = createDataFile(path, key, settings.initialPassword()); !made) {
        say(text::createFailed(path, made.errorText()));
        return 1;
    }
    say(text::created(QFileInfo(path).absoluteFilePath()));
    return 0;
}

int rekey(const Invocation&)
{
    if (!Settings::installed().server().isEmpty()) {
        say(text::serverHasNoKey);
        return 1;
    }
    Settings settings = Settings::installed();
    QByteArray newKey;
    std::optional<platform::FileLock> running;
    {
        // The file as it is, opened with the current key, which the new one must differ from.
        ToolStore store;
        if (!store.open())
            return 1;
        if (!tool::settingsWritable(settings)) {
            say(text::settingsNotWritable(settings.file()));
            return 1;
        }
        running.emplace(AppPaths::lockFile(AppPaths::dataFile()));
        if (running->state() == platform::FileLock::State::Busy) {
            say(text::programRunning(AppPaths::dataFile()));
            return 1;
        }
        // Typed in the terminal's encoding; the setting holds UTF-8.
        const QByteArray typed = platform::readSecretLine(text::newKeyPrompt).value_or(QByteArray());
        const QString newText = QString::fromLocal8Bit(typed);
        newKey = newText.toUtf8();
        if (newKey.isEmpty()) {
            say(text::newKeyEmpty);
            return 1;
        }
        if (newText.toLocal8Bit() != typed) {
            say(text::newKeyNotText);
            return 1;
        }
        if (newKey == store.key()) {
            say(text::newKeySame);
            return 1;
        }
    }
    // The re-encryption runs on a connection of its own (this one is closed first), which backs the
    // file up with the old password right before it.
    const RekeyResult r = rekeyInstallation(AppPaths::dataFile(), settings, newKey,
                                            [](Settings& s, const QByteArray& k) { return s.setDatabaseKey(k).ok(); });
    using Outcome = RekeyResult::Outcome;
    if (!r.backup.isEmpty())
        say(text::backupWithOldKey(r.backup));
    switch (r.outcome) {
        case Outcome::Done:
            say(text::keyChanged);
            return 0;
        case Outcome::SettingsNotWritable:
            say(text::settingsNotWritable(r.error));
            return 1;
        case Outcome::OpenFailed:
            say(text::openFailed(AppPaths::dataFile(), r.error));
            return 1;
        case Outcome::NotBackedUp:
            say(text::backupFailed(r.error));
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

int summary(const Invocation&)
{
    ToolStore store;
    if (!store.open())
        return 1;
    Query q;
    const ContestSummary s = computeContestSummary(store.db(), q, QDateTime::currentDateTime());
    if (s.outcome == ContestSummary::Outcome::Failed) {
        say(text::queryFailed + s.error);
        return 1;
    }
    std::fputs(s.text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// import FILE [--append]: the window's import of a file, overwrite mode unless --append. A .xlsx file
// is read as an Excel workbook, any other as comma-separated text. The whole file is checked and what
// the import will do is printed before anything changes; the copy of an overwrite comes last.
int importFile(const Invocation& in)
{
    const bool append = in.isSet(QStringLiteral("append"));
    const QString& file = in.arguments().at(0);
    ToolStore store;
    if (!store.open())
        return 1;
    Database& db = store.db();
    // An .ods or .xls file is refused with advice, whatever its name.
    const Result<std::unique_ptr<admin::RecordSource>> records = admin::openListFile(file);
    if (!records) {
        say(records.errorText());
        return 1;
    }
    // A list that cannot be read through is said in the reader's own words, and so is a refusal for an
    // open commitment (the list itself is not wrong).
    const auto failed = [](const admin::ImportResult& r) {
        if (r.outcome == admin::ImportResult::Outcome::ReadFailed)
            say(r.error);
        else if (r.commitmentOpen)
            sayText(r.error);
        else
            sayText(admin::outcomeText(r).text);
        return 1;
    };
    const admin::ImportPlan plan = admin::planImport(db, **records, !append);
    if (!plan.ok())
        return failed(plan.check);
    sayText(admin::planText(plan, admin::kPlanGroups));
    if (!append && plan.storedDrawn > 0)
        say(text::drawnOrdersCleared(plan.storedDrawn));
    const admin::ImportResult r = admin::importRows(db, **records, plan);
    if (r.outcome != admin::ImportResult::Outcome::Done)
        return failed(r);
    const admin::OutcomeText t = admin::outcomeText(r);
    if (!r.backup.isEmpty())
        say(text::backupMade(r.backup));
    say(t.text + text::rowCount(r.rows));
    say(QStringLiteral("名单指纹：") + r.fingerprint);
    return 0;
}

// export FILE: the window's export, without the dialog; an Excel workbook when FILE ends in .xlsx.
int exportFile(const Invocation& in)
{
    const QString& file = in.arguments().at(0);
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty()) {
        say(refused);
        return 1;
    }
    if (QFileInfo(file).exists() && !in.isSet(QStringLiteral("force"))) {
        say(text::exportExists(file));
        return 1;
    }
    ToolStore store;
    if (!store.open())
        return 1;
    Database& db = store.db();
    const Result<qint64> rows = admin::countContestants(db);
    if (!rows) {
        sayText(admin::text::queryFailed(rows.errorText()));
        return 1;
    }
    if (*rows == 0) {
        sayText(admin::text::exportEmpty);
        return 1;
    }
    const admin::ExportResult r
        = admin::isExcelFile(file) ? admin::exportContestantsXlsx(db, file) : admin::exportContestants(db, file);
    const admin::OutcomeText t = admin::outcomeText(r);
    using Outcome = admin::ExportResult::Outcome;
    switch (r.outcome) {
        case Outcome::QueryFailed:
            sayText(t.text);
            return 1;
        case Outcome::OpenFailed: // the tool also says why
            say(t.text + QStringLiteral("：") + r.error);
            return 1;
        case Outcome::Stopped:
            say(r.error);
            return 1;
        case Outcome::Done:
            say(t.text + text::rowCount(r.rows));
            return 0;
    }
    return 1;
}

} // namespace

Command createCommand()
{
    return { .name = QStringLiteral("create"),
             .summary
             = QStringLiteral("新建数据文件（设置了数据库服务器时：在服务器的空数据库中建表），从不覆盖已有的文件"),
             .forms = { QStringLiteral("[路径]") },
             .description = QStringLiteral("设置文件中还没有数据库密码时，生成一个随机密码写入其中。"),
             .arguments
             = { { QStringLiteral("路径"), QStringLiteral("新数据文件的路径（默认：程序旁的 data.mdb）"), true } },
             .run = create };
}

Command rekeyCommand()
{
    return { .name = QStringLiteral("rekey"),
             .summary = QStringLiteral("更改数据库密码：重新加密数据文件，并改写设置文件中的那一行（仅数据文件）"),
             .forms = { QString() },
             .description = QStringLiteral("新密码从标准输入读取，在终端上不显示；更改前先用原密码备份数据文件。"),
             .run = rekey };
}

Command summaryCommand()
{
    return { .name = QStringLiteral("summary"),
             .summary = QStringLiteral("显示比赛概况"),
             .forms = { QString() },
             .run = summary };
}

Command importCommand()
{
    return { .name = QStringLiteral("import"),
             .summary = QStringLiteral("从逗号分隔的文件或 Excel 工作簿（.xlsx）导入选手名单，与导入窗口相同"),
             .forms = { QStringLiteral("文件 [--append]") },
             .description
             = QStringLiteral("先读一遍整个文件并核对，显示将导入什么，然后才改动；替换名单前先备份数据文件。"),
             .options = { QCommandLineOption(QStringLiteral("append"),
                                             QStringLiteral("追加到已有的名单之后（默认：替换整个名单）")) },
             .arguments
             = { { QStringLiteral("文件"), QStringLiteral("名单文件：.csv、.txt（GBK 或 UTF-8）或 .xlsx") } },
             .run = importFile };
}

Command exportCommand()
{
    return { .name = QStringLiteral("export"),
             .summary = QStringLiteral("把选手表写入 GBK 逗号分隔文件或 Excel 工作簿（.xlsx），与导出相同"),
             .forms = { QStringLiteral("文件 [--force]") },
             .options = { QCommandLineOption(QStringLiteral("force"), QStringLiteral("替换已有的同名文件")) },
             .arguments
             = { { QStringLiteral("文件"), QStringLiteral("要写入的文件；以 .xlsx 结尾时写成 Excel 工作簿") } },
             .run = exportFile };
}

} // namespace chouhao::tool
