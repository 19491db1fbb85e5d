// The plain code under the import/export window: splitting and quote reading, the comma-text
// writer, the character sets, and the two engines on a real encrypted data file.
#include "TestSupport.h"

#include "AdminTexts.h"
#include "CommaText.h"
#include "ContestantExport.h"
#include "ContestantImport.h"
#include "CsvReader.h"
#include "TextCodec.h"

#include "Error.h"
#include "Statements.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <string>

using namespace chouhao;
using namespace chouhao::admin;
using namespace chouhao::test;
using Rows = std::vector<std::vector<Value>>;
using Outcome = ImportResult::Outcome;

namespace {

std::vector<std::string> strings(const std::vector<std::string_view>& views)
{
    return { views.begin(), views.end() };
}

std::vector<std::vector<std::string>> records(std::string_view text)
{
    std::vector<std::vector<std::string>> out;
    CsvRecords reader(text);
    while (reader.next())
        out.push_back(strings(reader.pieces()));
    return out;
}

// The records of a file's bytes, read as the import reads a file.
std::unique_ptr<CsvRecords> fileRecords(const QByteArray& bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return std::make_unique<CsvRecords>(std::move(buffer), std::nullopt);
}

// The text of a file's bytes as the import reads it: its records' lines, one after another.
QByteArray fileText(const QByteArray& bytes)
{
    const auto reader = fileRecords(bytes);
    QByteArray text;
    while (reader->next())
        text += QByteArray(reader->raw().data(), qsizetype(reader->raw().size())) + "\n";
    return text;
}

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(CHOUHAO_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

ImportResult import(Database& db, const QByteArray& utf8, bool overwrite, ImportProgress progress = {})
{
    return importRows(db, { utf8.constData(), size_t(utf8.size()) }, overwrite, progress);
}

ImportResult importFile(Database& db, const QString& fileName, bool overwrite, ImportProgress progress = {})
{
    const auto records = CsvRecords::openFile(fileName);
    return importRows(db, *records, overwrite, progress);
}

QStringList indexNames(Database& db)
{
    Query q;
    EXPECT_TRUE(q.open(db, sql::userIndexes));
    QStringList names;
    for (int r = 0; r < q.recordCount(); ++r)
        names << *q.value(r, 0);
    names.sort();
    return names;
}

const Rows kOldRows { { T("1"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") },
                      { T("2"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") } };

} // namespace

TEST(SplitLine, SplitsAtEveryCommaAndTrims)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases {
        { " 1001 , 张三 , A ", { "1001", "张三", "A" } },
        { "a,b,", { "a", "b", "" } },
        { "", { "" } },
        { "  \t ", { "" } },
        { "\"x\",y", { "\"x\"", "y" } }, // no quoting here
        { "张三，李四", { "张三，李四" } }, // the full-width comma is no separator
        { "\001a b\037", { "a b" } }, // control bytes trim, inner blanks stay
    };
    for (const auto& [line, pieces] : cases)
        EXPECT_EQ(strings(splitLine(line)), pieces) << line;
}

TEST(CsvRecords, ReadsLinesAndQuotedPieces)
{
    using R = std::vector<std::vector<std::string>>;
    const std::vector<std::pair<std::string, R>> cases {
        { "a,b\r\nc,d\re,f\ng,h", { { "a", "b" }, { "c", "d" }, { "e", "f" }, { "g", "h" } } },
        { "a\r\n", { { "a" } } }, // a break at the end adds no line
        { "a\n\n", { { "a" }, { "" } } }, // an empty line at the end does
        { "", {} },
        { " \"李 四\" ,x", { { "李 四", "x" } } }, // quoted after blanks keeps inner blanks
        { "\"a\"\"b\",\"\"", { { "a\"b", "" } } }, // doubled quote, empty quoted item
        { "\"x,y\",\"多 行\",z\r\nnext", { { "x,y", "多 行", "z" }, { "next" } } },
        { "\"ab\" cd ,e", { { "abcd", "e" } } }, // text after the closing quote is kept
        { "a\"b\",c", { { "a\"b\"", "c" } } }, // a quote inside a piece is ordinary
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(records(text), expected) << text;
}

TEST(CsvRecords, FaultsNameTheirLine)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 line;
        QString error;
    };
    const QByteArray rows = "1,1,a,g,0,0\r\n";
    const QByteArray tooLong = rows + QByteArray(kMaxLineBytes + 1, 'x') + "\r\n";
    const Case cases[] = {
        { "quote closed on a later line", rows + "\"多\r\n行\",1\r\n", 2, text::openQuote },
        { "quote never closed", rows + rows + "2,1,\"b,g,0,0\n", 3, text::openQuote },
        { "stray quotes on lines 2 and 5", rows + "2,1,\"b,g,0,0\n3,1,c,g,0,0\n4,1,d,g,0,0\n5,1,e\",g,0,0\n", 2,
          text::openQuote },
        { "line too long", tooLong, 2, text::lineTooLong(16) },
        { "not UTF-8 after a UTF-8 start", "\xEF\xBB\xBF" + rows + "2,1,\xD5\xC5,g,0,0\n", 2, text::notUtf8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = fileRecords(c.bytes);
        try {
            while (reader->next()) { }
            ADD_FAILURE() << "no fault";
        } catch (const RecordError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.text(), c.error);
        }
    }
}

TEST(CsvRecords, ReadsAcrossBlocksWithBoundedBuffers)
{
    // Lines of every length around the 1 MiB block, so that breaks (CR LF split too) and characters
    // fall on the block edges.
    QByteArray bytes;
    std::vector<qsizetype> lengths;
    for (qsizetype n = (1 << 20) - 8; n < (1 << 20) + 8; ++n) {
        lengths.push_back(n);
        bytes += QByteArray(n - 1, 'a') + "\xD5\xC5\r\n"; // ends in 张 in GBK
    }
    const auto reader = fileRecords(bytes);
    EXPECT_EQ(reader->encoding(), Encoding::Gbk);
    size_t count = 0;
    while (reader->next()) {
        ASSERT_LT(count, lengths.size());
        ASSERT_EQ(qsizetype(reader->raw().size()), lengths[count] - 1 + 3);
        EXPECT_EQ(reader->raw().substr(reader->raw().size() - 3), "张");
        EXPECT_EQ(reader->line(), qint64(++count));
    }
    EXPECT_EQ(count, lengths.size());
    EXPECT_EQ(reader->position(), bytes.size());
    EXPECT_EQ(reader->size(), bytes.size());
}

TEST(CommaText, QuotesWhatTheRuleSays)
{
    using V = std::vector<std::string_view>;
    const std::vector<std::pair<V, std::string>> cases {
        { { "1", "张三", "A" }, "1,张三,A" },
        { { "" }, "\"\"" },
        { { "", "b", "" }, ",b," },
        { { "a b", "a\tb", "a\nb" }, "\"a b\",\"a\tb\",\"a\nb\"" },
        { { "say \"hi\"", "x,y" }, "\"say \"\"hi\"\"\",\"x,y\"" },
        { { std::string_view("a\0 b", 4) }, std::string("a\0 b", 4) }, // the examination ends at NUL
    };
    for (const auto& [items, line] : cases) {
        std::string out;
        appendCommaText(out, items);
        EXPECT_EQ(out, line);
    }
}

TEST(Progress, PercentagesRoundHalfToEven)
{
    QStringList eight;
    for (int i = 1; i <= 8; ++i)
        eight << QString::number(text::progressPercent(i, 8));
    EXPECT_EQ(eight.join(QLatin1Char(' ')), QStringLiteral("12 25 38 50 62 75 88 100"));
    EXPECT_EQ(text::importProgress(3, 8), QStringLiteral("操作：导入总数据条数：8，当前操作第：3条,进度:38%"));
    EXPECT_EQ(text::exportProgress(1000000, 1000000),
              QStringLiteral("操作：导出总数：1000000，当前操作第：1000000条,进度100%"));
}

TEST(TextCodec, ReadsGbkAndUtf8Files)
{
    const QByteArray utf8 = QByteArray("11,王五\n");
    struct Case
    {
        const char* name;
        QByteArray raw;
        QByteArray text;
    };
    const std::vector<Case> cases {
        { "GBK", QByteArray("11,\xCD\xF5\xCE\xE5\r\n"), utf8 },
        { "UTF-8", utf8, utf8 },
        { "UTF-8 with mark", "\xEF\xBB\xBF" + utf8, utf8 },
        { "mark only", "\xEF\xBB\xBF", "" },
        { "GB18030 four bytes", QByteArray("\x95\x32\x82\x36"), QByteArray("𠀀\n") },
        { "NUL ends the text", QByteArray("a,b\0c,d", 7), QByteArray("a,b\n") },
        { "half a character at a line end", QByteArray("\xD5\r\n\xC5\xC8\xFD\n"),
          QByteArray("\xEF\xBF\xBD\n湃\xEF\xBF\xBD\n") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileText(c.raw), c.text) << c.name;
    EXPECT_EQ(utf8ToGbk("张三,𠀀镕€"), QByteArray("\xD5\xC5\xC8\xFD,\x95\x32\x82\x36\xE9\x46\xA2\xE3"));
    EXPECT_THROW(CsvRecords::openFile(QStringLiteral("/nonexistent/list.csv")), Error);
}

TEST(TextCodec, ShortListsOfCommonNamesReadInTheirOwnCharacterSet)
{
    // A hundred common surnames, each with given names common today; 17 of the surnames are valid
    // UTF-8 when written in GBK (谢伟, 陆英 and 叶倩 came in as "лΰ", "½Ӣ", "Ҷٻ").
    const QString surnames
        = QStringLiteral("王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于"
                         "蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛"
                         "闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤");
    const QStringList given
        = QStringLiteral("伟 英 倩 芳 娜 秀英 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀兰 霞 平 刚 "
                         "婷 琪 梓萱 浩然 子涵 昊 睿 璐 欣怡 雨桐 一诺 喆 堃")
              .split(QLatin1Char(' '));
    ASSERT_EQ(surnames.size(), 100);
    QStringList names;
    for (int i = 0; i < surnames.size(); ++i)
        for (int k = 0; k < 3; ++k)
            names << surnames.at(i) + given.at((i * 3 + k * 7) % given.size());
    // Three lines each: names alone, and whole contestant lines.
    for (int i = 0; i + 3 <= names.size(); ++i) {
        const QStringList three = names.mid(i, 3);
        const QString plain = three.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        const QString lines = QStringLiteral("%1,%2,%3,甲组,0,0\n%4,%5,%6,乙组,0,0\n%7,%8,%9,丙组,0,0\n")
                                  .arg(i)
                                  .arg(1000 + i)
                                  .arg(three.at(0))
                                  .arg(i + 1)
                                  .arg(1001 + i)
                                  .arg(three.at(1))
                                  .arg(i + 2)
                                  .arg(1002 + i)
                                  .arg(three.at(2));
        for (const QString& text : { plain, lines }) {
            const QByteArray utf8 = text.toUtf8();
            const QByteArray gbk = utf8ToGbk({ utf8.constData(), size_t(utf8.size()) });
            const QByteArray expected = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8();
            EXPECT_EQ(fileText(gbk), expected) << "GBK: " << text.toStdString();
            EXPECT_EQ(fileText(utf8), expected) << "UTF-8: " << text.toStdString();
        }
    }
    const QByteArray three = QByteArray("\xD0\xBB\xCE\xB0\r\n\xC2\xBD\xD3\xA2\r\n\xD2\xB6\xD9\xBB\r\n");
    EXPECT_TRUE(isUtf8({ three.constData(), size_t(three.size()) })) << "GBK that is valid UTF-8 too";
    EXPECT_EQ(guessEncoding({ three.constData(), size_t(three.size()) }), Encoding::Gbk);
    EXPECT_EQ(fileText(three), QByteArray("谢伟\n陆英\n叶倩\n"));
}

class Engines : public ::testing::Test
{
protected:
    Installation inst;
    Database& db = inst.db();
};

TEST_F(Engines, ImportsGbkFileSkippingBlankLines)
{
    inst.addRows(kOldRows);
    QStringList steps;
    ImportProgress progress;
    progress.reading = [&](qint64 done, qint64 total) { steps << QStringLiteral("read %1/%2").arg(done).arg(total); };
    progress.deleting = [&] { steps << QStringLiteral("delete"); };
    progress.row = [&](qint64 c, qint64 t) { steps << QStringLiteral("row %1/%2").arg(c).arg(t); };
    progress.finishing = [&] { steps << QStringLiteral("finish"); };
    const ImportResult r = importFile(db, QStringLiteral(CHOUHAO_FIXTURES "/import_gbk.csv"), true, progress);
    EXPECT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    const qint64 size = fixture("import_gbk.csv").size();
    ASSERT_GE(steps.size(), 5);
    EXPECT_EQ(steps.last(), QStringLiteral("finish"));
    EXPECT_EQ(steps.mid(steps.size() - 4),
              (QStringList { QStringLiteral("delete"), QStringLiteral("row 1/2"), QStringLiteral("row 2/2"),
                             QStringLiteral("finish") }));
    EXPECT_EQ(steps.at(steps.size() - 5), QStringLiteral("read %1/%1").arg(size));
    EXPECT_EQ(inst.rows(),
              (Rows { { T("11"), T("2001"), T("王五"), T("丙组"), T("0"), T("0") },
                      { T("12"), T("2002"), T("赵六"), T("丙组"), T("0"), T("0") } }));
    // The indexes are dropped for the load and built again.
    EXPECT_EQ(indexNames(db), (QStringList { QStringLiteral("idx_user_group"), QStringLiteral("idx_user_uid") }));
}

TEST_F(Engines, EightRowsShowEveryPercentageInTurn)
{
    QByteArray text;
    for (int i = 1; i <= 8; ++i)
        text += QByteArray::number(i) + ",1,a,g,0,0\r\n";
    QStringList imported, exported;
    ImportProgress progress;
    progress.row = [&](qint64 c, qint64 t) { imported << QString::number(text::progressPercent(c, t)); };
    ASSERT_EQ(import(db, text, true, progress).outcome, Outcome::Done);
    QTemporaryDir dir;
    exportContestants(db, dir.filePath(QStringLiteral("8.csv")),
                      [&](qint64 c, qint64 t) { exported << QString::number(text::progressPercent(c, t)); });
    EXPECT_EQ(imported.join(QLatin1Char(' ')), QStringLiteral("12 25 38 50 62 75 88 100"));
    EXPECT_EQ(exported, imported);
}

TEST_F(Engines, AppendKeepsOldRowsAndShowsNoDelete)
{
    inst.addRows(kOldRows);
    bool deleted = false;
    ImportProgress progress;
    progress.deleting = [&] { deleted = true; };
    const ImportResult r = import(db, "3,1003,王五,乙组,0,0\n", false, progress);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_FALSE(deleted);
    Rows expected = kOldRows;
    expected.push_back({ T("3"), T("1003"), T("王五"), T("乙组"), T("0"), T("0") });
    EXPECT_EQ(inst.rows(), expected);
}

TEST_F(Engines, FailuresLeaveTheTableAsItWas)
{
    inst.addRows(kOldRows);
    struct Case
    {
        const char* name;
        QByteArray text;
        Outcome outcome;
        qint64 line;
    };
    const std::vector<Case> cases {
        { "three pieces", "1,2,3\n", Outcome::ColumnMismatch, 0 },
        { "blank first line", "\n1,2,3,4,5,6\n", Outcome::ColumnMismatch, 0 },
        { "empty source", "", Outcome::ColumnMismatch, 0 },
        { "short later line", "7,1,a,g,0,0\n8,1,b,g,0,0\n\n9,1,c\n", Outcome::UpdateFailed, 4 },
        { "long later line", "7,1,a,g,0,0\n8,1,b,g,0,0,x\n", Outcome::UpdateFailed, 2 },
    };
    for (const bool overwrite : { true, false }) {
        for (const Case& c : cases) {
            const ImportResult r = import(db, c.text, overwrite);
            EXPECT_EQ(r.outcome, c.outcome) << c.name;
            EXPECT_EQ(r.line, c.line) << c.name;
            EXPECT_EQ(inst.rows(), kOldRows) << c.name << (overwrite ? " (overwrite)" : " (append)");
            EXPECT_EQ(indexNames(db).size(), 2) << c.name;
        }
    }
    const ImportResult r = import(db, "7,1,a,g,0,0\n8,1,b\n", true);
    EXPECT_EQ(r.error, QStringLiteral("该行有 3 项数据，而数据表有 6 列"));
}

TEST_F(Engines, EngineRefusalRollsBackEverything)
{
    inst.addRows(kOldRows);
    // A rule of the table refuses the third row: the whole import goes, old rows and indexes stay.
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TRIGGER no_x BEFORE INSERT ON `user` WHEN new.username = 'x' "
                                       "BEGIN SELECT RAISE(ABORT, 'name x refused'); END")));
    for (const bool overwrite : { true, false }) {
        const ImportResult r = import(db, "7,1,a,g,0,0\n8,1,b,g,0,0\n9,1,x,g,0,0\n", overwrite);
        EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
        EXPECT_EQ(r.error, QStringLiteral("name x refused"));
        EXPECT_EQ(r.line, 3);
        EXPECT_EQ(inst.rows(), kOldRows);
        EXPECT_EQ(indexNames(db).size(), 2);
    }
}

TEST_F(Engines, MissingTableIsAQueryFailure)
{
    ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE `user`")));
    const ImportResult r = import(db, "1,2,3,4,5,6\n", true);
    EXPECT_EQ(r.outcome, Outcome::QueryFailed);
    EXPECT_EQ(r.error, QStringLiteral("no such table: user"));
    QString error;
    EXPECT_FALSE(countContestants(db, &error));
    EXPECT_EQ(error, QStringLiteral("no such table: user"));
}

TEST_F(Engines, ExportWritesGbkBytesAsExpected)
{
    inst.addRows({ { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
                   { T("2"), T("1002"), T("李 四"), T("甲组"), T("3"), T("1") },
                   { T("3"), T("1003"), T("a\tb"), T("乙\"组"), T("0"), T("0") },
                   { T("4"), Null, T("x,y"), T("多\r\n行"), T("0"), Null },
                   { T("5"), T("1005"), T("𠀀镕"), T("乙组"), T("0"), T("0") } });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    std::vector<qint64> steps;
    const ExportResult r = exportContestants(db, file, [&](qint64 c, qint64 t) {
        EXPECT_EQ(t, 5);
        steps.push_back(c);
    });
    EXPECT_EQ(r.outcome, ExportResult::Outcome::Done);
    EXPECT_EQ(steps, (std::vector<qint64> { 1, 2, 3, 4, 5 }));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), fixture("export_expected_gbk.csv"));
}

TEST_F(Engines, ExportThenImportGivesTheSameTable)
{
    const Rows rows { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T(" 李 四 "), T("say \"hi\""), T("x,y"), T("多 行"), T("\t") },
                      { T("3"), T(""), T(""), T("𠀀"), T("0"), T("0") } };
    inst.addRows(rows);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("round.csv"));
    ASSERT_EQ(exportContestants(db, file).outcome, ExportResult::Outcome::Done);
    ASSERT_TRUE(db.exec(sql::deleteAll));
    ImportResult r = importFile(db, file, true);
    EXPECT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 3); // the header line is no contestant
    EXPECT_EQ(inst.rows(), rows);

    // A value holding a line break (written by another program) is written between quotes over two
    // lines: the import refuses it, naming its line, and changes nothing.
    inst.addRows({ { T("4"), T("1004"), T("多\r\n行"), T("乙组"), T("0"), T("0") } });
    ASSERT_EQ(exportContestants(db, file).outcome, ExportResult::Outcome::Done);
    r = importFile(db, file, true);
    EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
    EXPECT_EQ(r.line, 5);
    EXPECT_EQ(r.error, text::openQuote);
    EXPECT_EQ(inst.rows().size(), 4u);
}

TEST_F(Engines, HeaderIsRecognisedWithoutRegardToCase)
{
    const ImportResult r = import(db, "ID, Uid ,USERNAME,group,sunxu,biaoshi\r\n1,2,3,4,5,6\r\n", true);
    EXPECT_EQ(r.outcome, Outcome::Done);
    EXPECT_EQ(inst.rows(), (Rows { { T("1"), T("2"), T("3"), T("4"), T("5"), T("6") } }));
}

TEST_F(Engines, FailedWriteKeepsTheOldFile)
{
    inst.addRows(kOldRows);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.csv"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents\r\n");
    }
    // A folder in the way cannot be created as a file: the save fails, nothing written.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(exportContestants(db, folder).outcome, ExportResult::Outcome::OpenFailed);

#ifndef _WIN32
    // A write that fails half way (the file size limit stands in for a full disk) raises the error
    // for the general report, and the old file keeps its contents, with no half file beside it.
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 40;
    setrlimit(RLIMIT_FSIZE, &small);
    bool thrown = false;
    try {
        exportContestants(db, file);
    } catch (const Error&) {
        thrown = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(thrown);
#endif
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("old.csv") });
}

TEST_F(Engines, ExportStopsAtStoredBytesThatAreNoText)
{
    // Bytes another program may have written into the file: an overlong NUL and a stray lead byte.
    struct Case
    {
        const char* name;
        const char* bytes;
    };
    const Case cases[] = { { "overlong NUL", "41C08042" }, { "stray lead byte", "31E4" }, { "surrogate", "EDA080" } };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.exec(sql::deleteAll));
        inst.addRows(kOldRows);
        ASSERT_TRUE(
            db.exec(QStringLiteral("insert into `user` values ('3', '1003', cast(x'%1' as text), '乙组', '0', '0')")
                        .arg(QLatin1String(c.bytes))));
        try {
            exportContestants(db, file);
            ADD_FAILURE() << "exported";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(),
                      QStringLiteral("第3条记录的“username”一栏存的不是有效的文字，数据文件可能被别的程序改过。\r\n"
                                     "导出已停止，目标文件没有改动。"));
        }
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_THROW(utf8ToGbk(QByteArray::fromHex(c.bytes).toStdString()), Error);
    }
}
