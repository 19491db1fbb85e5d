/*
 * Pairs the first name of each entry in columnNames() with the example value at the same index,
 * then writes both as two rows. A name that isExcelFile() accepts goes through a temporary
 * database and the contestant exporter; any other becomes GBK text directly. Both ways report
 * failure through cannotWrite().
 */
#include "ImportTemplate.h"

#include "CommaText.h"
#include "ContestantImport.h"
#include "TextCodec.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "Database.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

namespace chouhao::admin {

namespace {

// Indexed in step with columnNames(), so it needs a value for every entry there, in the same
// order.
const char* const kExample[] = { "1", "1001", "张三", "甲组", "0", "0" };

Failure cannotWrite(const QString& fileName, const QString& why)
{
    return fail(Fault::Engine, QStringLiteral("无法保存导入模板“%1”：%2").arg(QDir::toNativeSeparators(fileName), why));
}

} // namespace

Result<void> writeImportTemplate(const QString& fileName)
{
    const std::vector<ColumnNames>& names = columnNames();
    if (!isExcelFile(fileName)) {
        std::vector<std::string_view> header, example;
        for (size_t c = 0; c < names.size(); ++c) {
            header.emplace_back(names[c].names.front());
            example.emplace_back(kExample[c]);
        }
        std::string text;
        appendCommaText(text, header);
        text += "\r\n";
        appendCommaText(text, example);
        text += "\r\n";
        // QSaveFile replaces the target only at commit(), so a failure before that leaves an
        // existing file as it was.
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(utf8ToGbk(text)) < 0 || !file.commit())
            return cannotWrite(fileName, file.errorString());
        return {};
    }
    // The workbook writer writes a table: a throwaway one whose columns bear the Chinese titles.
    QTemporaryDir dir;
    if (!dir.isValid())
        return cannotWrite(fileName, dir.errorString());
    QByteArray key(32, Qt::Uninitialized);
    // 32 bytes are filled as 8 whole quint32 values; toHex() then gives 64 digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
    // Declared after dir, so it is destroyed before the folder is removed.
    Database db;
    if (const Result<void> made = db.create(dir.filePath(QStringLiteral("template.mdb")), key.toHex()); !made)
        return cannotWrite(fileName, made.errorText());
    QStringList columns, values;
    for (size_t c = 0; c < names.size(); ++c) {
        columns << QStringLiteral("`%1` TEXT").arg(QString::fromUtf8(names[c].names.front()));
        // Nothing is escaped here: an example value must hold no single quote, a title no
        // backquote.
        values << QStringLiteral("'%1'").arg(QString::fromUtf8(kExample[c]));
    }
    for (const QString& sql : { QStringLiteral("CREATE TABLE `user` (%1)").arg(columns.join(QLatin1Char(','))),
                                QStringLiteral("INSERT INTO `user` VALUES (%1)").arg(values.join(QLatin1Char(','))) })
        if (const Result<void> done = db.exec(sql); !done)
            return cannotWrite(fileName, done.errorText());
    const ExportResult r = exportContestantsXlsx(db, fileName);
    if (r.outcome != ExportResult::Outcome::Done)
        return cannotWrite(fileName, r.error);
    return {};
}

} // namespace chouhao::admin
