#include "SheetCommand.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "Clock.h"
#include "Database.h"
#include "RecordChain.h"
#include "RunningOrderSheet.h"
#include "Settings.h"

#include <QFileInfo>

#include <cstdio>

namespace chouhao::tool {

namespace {

void say(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

} // namespace

bool needsGui(const QStringList& args)
{
    return !args.isEmpty() && args.at(0) == QLatin1String("sheet");
}

int sheet(const QStringList& args)
{
    QString file;
    std::optional<QString> group;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--group") && i + 1 < args.size())
            group = args.at(++i);
        else if (file.isEmpty() && !args.at(i).startsWith(QLatin1String("--")))
            file = args.at(i);
        else {
            say(text::sheetUsage);
            return 2;
        }
    }
    if (file.isEmpty()) {
        say(text::sheetUsage);
        return 2;
    }
    // A mistyped name must never paint over the installation's own files.
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty()) {
        say(refused);
        return 1;
    }
    const Settings settings = Settings::installed();
    const QByteArray key = settings.databaseKey();
    if (!settings.exists()) {
        say(text::settingsMissing(settings.file()));
        return 1;
    }
    if (key.isEmpty()) {
        say(text::noDatabaseKey(settings.file()));
        return 1;
    }
    Database db;
    if (!db.open(AppPaths::dataFile(), key)) {
        say(text::openFailed(AppPaths::dataFile(), db.lastError()));
        return 1;
    }
    QString error;
    const std::optional<std::vector<sheet::GroupList>> lists = sheet::runningOrders(db, group, &error);
    if (!lists) {
        say(text::queryFailed + error);
        return 1;
    }
    if (lists->empty()) {
        say(QStringLiteral("选手库没有信息，请先导入。"));
        return 1;
    }
    if (group && lists->front().entries.empty()) {
        say(QStringLiteral("没有查询到该名称的组：%1").arg(*group));
        return 1;
    }
    // As with every command, a file made before the record gets its first record, the list as found;
    // the check says whatever keeps it from getting one.
    QString ignored;
    record::ensure(db, &ignored);
    const std::optional<sheet::SheetStamp> stamp = sheet::stampOf(db, now(), &error);
    if (!stamp) {
        say(text::queryFailed + error);
        return 1;
    }
    if (!sheet::writeSheetPdf(file, *lists, *stamp, &error)) {
        say(text::sheetWriteFailed(file, error));
        return 1;
    }
    if (!stamp->problem.isEmpty()) {
        say(text::sheetUnverified(record::oneLine(stamp->problem), QFileInfo(file).absoluteFilePath()));
        return 1;
    }
    say(QStringLiteral("已保存顺序表：%1（%2 组）").arg(QFileInfo(file).absoluteFilePath()).arg(lists->size()));
    return 0;
}

} // namespace chouhao::tool
