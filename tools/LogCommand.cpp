// chouhao-db log [--csv FILE]: the record, one event per line, or as a comma-separated GBK file
// written the way the export writes contestants. Every value goes through record::oneLine, so that
// an event is one line in either form, whatever its fields hold.
#include "DbTool.h"
#include "ToolStore.h"
#include "ToolTexts.h"

#include "CommaText.h"
#include "TextCodec.h"

#include "AppPaths.h"
#include "Database.h"
#include "RecordChain.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <string>

namespace chouhao::tool {

namespace {

using record::oneLine;

QString line(const record::Entry& e)
{
    QStringList fields;
    for (int f = 0; f < record::FieldCount; ++f)
        if (const Value v = e.event.fields[f])
            fields << QStringLiteral("%1=%2").arg(QLatin1String(record::fieldName(record::Field(f))), oneLine(*v));
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(e.seq)
        .arg(oneLine(e.time), oneLine(e.event.kind), fields.join(QLatin1Char(' ')), oneLine(e.hash.left(16)));
}

Result<void> writeCsv(const std::vector<record::Entry>& all, const QString& file)
{
    if (QFileInfo::exists(file))
        return fail(Fault::Refused, text::logExists(file));
    std::string text;
    const auto add = [&](const std::vector<std::string>& items) {
        std::vector<std::string_view> views(items.begin(), items.end());
        admin::appendCommaText(text, views);
        text += "\r\n";
    };
    std::vector<std::string> header { "seq", "time", "event" };
    for (int f = 0; f < record::FieldCount; ++f)
        header.emplace_back(record::fieldName(record::Field(f)));
    header.insert(header.end(), { "prev", "hash" });
    add(header);
    for (const record::Entry& e : all) {
        std::vector<std::string> items { std::to_string(e.seq), oneLine(e.time).toStdString(),
                                         oneLine(e.event.kind).toStdString() };
        for (const Value& v : e.event.fields)
            items.push_back(oneLine(v.value_or(QString())).toStdString());
        items.push_back(oneLine(e.prev).toStdString());
        items.push_back(oneLine(e.hash).toStdString());
        add(items);
    }
    if (const QString refused = AppPaths::outputRefusal(file); !refused.isEmpty())
        return fail(Fault::Refused, refused);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(admin::utf8ToGbk(text)) < 0 || !out.commit())
        return fail(Fault::Engine, out.errorString());
    return {};
}

int printLog(const Invocation& in)
{
    ToolStore store;
    if (!store.open())
        return 1;
    const Result<std::vector<record::Entry>> all = record::entries(store.db());
    if (!all) {
        say(text::recordUnreadable(all.errorText()));
        return 1;
    }
    if (in.isSet(QStringLiteral("csv"))) {
        const QString file = in.value(QStringLiteral("csv"));
        if (const Result<void> written = writeCsv(*all, file); !written) {
            say(written.errorText());
            return 1;
        }
        say(text::logWritten(qint64(all->size()), file));
        return 0;
    }
    for (const record::Entry& e : *all)
        std::printf("%s\n", line(e).toUtf8().constData());
    return 0;
}

} // namespace

Command logCommand()
{
    return { .name = QStringLiteral("log"),
             .summary = QStringLiteral("列出抽签记录，一行一件事（控制字符转义），或写成 GBK 逗号分隔文件"),
             .forms = { QStringLiteral("[--csv 文件]") },
             .options
             = { QCommandLineOption(QStringLiteral("csv"), QStringLiteral("把记录写入这个文件（不替换已有的文件）"),
                                    QStringLiteral("文件")) },
             .run = printLog };
}

} // namespace chouhao::tool
