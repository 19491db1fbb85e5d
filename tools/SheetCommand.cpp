/*
 * Writes running orders to a PDF and reports the outcome through the exit code. The output name is
 * checked before the store is opened; then the lists and the stamp are read from the same database
 * and handed together to the PDF writer. Every failure prints one message and returns 1.
 */
#include "SheetCommand.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "AppPaths.h"
#include "Clock.h"
#include "Database.h"
#include "RecordChain.h"
#include "RunningOrderSheet.h"

#include <QFileInfo>

namespace chouhao::tool {

namespace {

const QString kGroup = QStringLiteral("group");

int writeSheet(const Invocation& in)
{
    const QString& file = in.arguments().at(0);
    // Left without a value when --group is absent, which asks for all groups.
    std::optional<QString> group;
    if (in.isSet(kGroup))
        group = in.value(kGroup);
    // A mistyped name must never paint over the installation's own files.
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty()) {
        say(refused);
        return 1;
    }
    ToolStore store;
    if (!store.open())
        return 1;
    Database& db = store.db();
    const Result<std::vector<sheet::GroupList>> lists = sheet::runningOrders(db, group);
    if (!lists) {
        say(describe(lists.failure()).line());
        return 1;
    }
    if (lists->empty()) {
        say(QStringLiteral("选手库没有信息，请先导入。"));
        return 1;
    }
    // An unknown group comes back as a list without entries, not as an empty result, so it needs
    // its own test. front() relies on the empty check above.
    if (group && lists->front().entries.empty()) {
        say(QStringLiteral("没有查询到该名称的组：%1").arg(*group));
        return 1;
    }
    const Result<sheet::SheetStamp> stamp = sheet::stampOf(db, now());
    if (!stamp) {
        say(text::queryFailed + stamp.errorText());
        return 1;
    }
    if (const Result<void> written = sheet::writeSheetPdf(file, *lists, *stamp); !written) {
        say(text::sheetWriteFailed(file, written.errorText()));
        return 1;
    }
    // A stamp with a problem does not stop the writing: the PDF is already saved here, yet the
    // command returns 1 so that a script does not take it for a verified sheet.
    if (!stamp->problem.isEmpty()) {
        say(text::sheetUnverified(record::oneLine(stamp->problem), QFileInfo(file).absoluteFilePath()));
        return 1;
    }
    say(QStringLiteral("已保存顺序表：%1（%2 组）").arg(QFileInfo(file).absoluteFilePath()).arg(lists->size()));
    return 0;
}

} // namespace

Command sheetCommand()
{
    return { .name = QStringLiteral("sheet"),
             .summary = QStringLiteral("把各组（或一个组）的出场顺序表写成 PDF，附名单指纹和记录头"),
             .forms = { QStringLiteral("文件.pdf [--group 组别]") },
             .options = { QCommandLineOption(kGroup, QStringLiteral("只写这个组别"), QStringLiteral("组别")) },
             .arguments = { { QStringLiteral("文件.pdf"), QStringLiteral("要写入的 PDF 文件") } },
             .run = writeSheet,
             .needsGui = true };
}

} // namespace chouhao::tool
