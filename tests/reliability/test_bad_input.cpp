// Strange files fed to the import: each gives its clear outcome, nothing crashes, and the table is
// unchanged unless the whole import succeeded.
#include "TestSupport.h"

#include "ContestantImport.h"
#include "CsvReader.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using namespace chouhao;
using namespace chouhao::test;
using Outcome = admin::ImportResult::Outcome;

namespace {

// Two contestants of one group, the first undrawn (0, 0) and the second holding order 1 with its
// flag set. A refused import must give back exactly these rows, and the drawn one lets the tool
// test below see a count of orders already given.
const std::vector<std::vector<Value>> kOld = {
    { T("1"), T("1"), T("张三"), T("甲组"), T("0"), T("0") },
    { T("2"), T("2"), T("李四"), T("甲组"), T("1"), T("1") },
};

// The same seed gives the same bytes on every run, so a failing case can be repeated. The buffer
// starts uninitialized because the loop writes each byte before it is returned.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

struct BadInput
{
    const char* name;
    QByteArray bytes;
    Outcome expected;
    int rowsAfter; // rows of `user` afterwards, in overwrite mode
};

} // namespace

TEST(BadInput, ImportGivesAClearOutcomeAndKeepsTheTableUnlessItSucceeds)
{
    // Has no line ending, so each case below joins it to the next line with the break it wants to
    // test.
    const QByteArray row = "7,7,王五,乙组,0,0";
    QByteArray commas(10000, ',');
    QByteArray longLine = QByteArray(10 * 1024 * 1024, 'x');
    // A first line that doesn't split into six columns gives ColumnMismatch; a fault on a later
    // line, or a quote left open, gives UpdateFailed after the load has begun. A refused case
    // keeps the 2 old rows, while "mixed line endings" ends with 4, its lines being parted by
    // CRLF, LF and a lone CR. The explicit length 13 keeps the NUL and the text behind it, which a
    // plain literal would lose.
    const BadInput cases[] = {
        { "random bytes", randomBytes(256 * 1024, 7), Outcome::ColumnMismatch, 2 },
        { "random bytes after a good first line", row + "\r\n" + randomBytes(64 * 1024, 8), Outcome::UpdateFailed, 2 },
        { "10 MB single line", longLine, Outcome::ColumnMismatch, 2 },
        { "10 MB line after a good one", row + "\n" + longLine, Outcome::UpdateFailed, 2 },
        { "10,000 commas", commas, Outcome::ColumnMismatch, 2 },
        { "10,000 commas after a good line", row + "\n" + commas, Outcome::UpdateFailed, 2 },
        { "invalid GBK", "8,8,\x81\x20\xff\xfe,\x80\x80,0,0\r\n", Outcome::Done, 1 },
        { "mixed line endings", row + "\r\n8,8,a,b,0,0\n9,9,c,d,0,0\r10,10,e,f,0,0", Outcome::Done, 4 },
        { "NUL in the middle ends the text", row + "\r\n8,8,a,b,0,0\0garbage,,,\r\n", Outcome::Done, 2 },
        { "NUL inside the first line", QByteArray("1,2\0,3,4,5,6\n", 13), Outcome::ColumnMismatch, 2 },
        { "empty file", QByteArray(), Outcome::ColumnMismatch, 2 },
        { "only line breaks", "\r\n\r\n\n", Outcome::ColumnMismatch, 2 },
        { "unclosed quote", "\"7,7,a,b,0,0\n", Outcome::UpdateFailed, 2 },
        { "quote closed on a later line", row + "\n8,8,\"a\n\",b,0,0\n", Outcome::UpdateFailed, 2 },
        { "line over 16 MiB", row + "\n" + QByteArray(17 * 1024 * 1024, 'x') + "\n", Outcome::UpdateFailed, 2 },
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so rows loaded by a successful import can't reach the next
        // one.
        Installation inst;
        inst.addRows(kOld);
        const QString file = inst.dir() + QStringLiteral("/list.csv");
        {
            // The enclosing block destroys the QFile, which flushes and closes it before the
            // reader opens the same path.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        }
        // Opening succeeds for every case, even the empty file: bad content shows only once
        // importRows reads the records.
        const auto records = admin::CsvRecords::openFile(file);
        ASSERT_TRUE(records) << records.errorText().toStdString();
        const admin::ImportResult r = admin::importRows(inst.db(), **records, true);
        EXPECT_EQ(r.outcome, c.expected) << r.error.toStdString();
        const auto rows = inst.rows();
        EXPECT_EQ(int(rows.size()), c.rowsAfter);
        if (r.outcome != Outcome::Done) {
            // The row count alone would miss a table whose 2 rows had been replaced by 2 others.
            EXPECT_EQ(rows, kOld) << "a failed import leaves the table exactly as it was";
        }
        Query q;
        ASSERT_TRUE(q.open(inst.db(), QStringLiteral("pragma integrity_check")));
        EXPECT_EQ(q.value(0, 0), T("ok"));
    }
}

TEST(BadInput, UnreadableImportFileRaisesAClearError)
{
    Installation inst;
    const auto missing = admin::CsvRecords::openFile(inst.dir() + QStringLiteral("/missing.csv"));
    ASSERT_FALSE(missing) << "no error for a missing file";
    EXPECT_TRUE(missing.errorText().contains(QStringLiteral("missing.csv"))) << missing.errorText().toStdString();
    const auto folder = admin::CsvRecords::openFile(inst.dir());
    QString why = folder.errorText();
    // A folder may be refused on opening or only on the first read, so both are accepted. The loop
    // stops at an error or at the end of the records; a clean end leaves the text empty and fails
    // the check below.
    if (folder) {
        Result<bool> read = (*folder)->next();
        while (read && *read)
            read = (*folder)->next();
        why = read.errorText();
    }
    EXPECT_FALSE(why.isEmpty()) << "no error for a folder";
}

// Files that are no list, and lists that break a rule, are refused by chouhao-db before any copy of
// the data file is made; a list that passes is shown group by group before it goes in.
TEST(BadInput, ToolRefusesBeforeAnyCopyAndShowsWhatItWillDo)
{
    // One store serves all the refusals and then the good list, so the single backup counted at
    // the end also shows that no refusal made one.
    Installation inst;
    inst.addRows(kOld);
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString says;
    };
    // The PNG start needs its length of 16 because it contains NULs. In twice.csv both rows claim
    // order 2 in group g.
    const Case cases[] = {
        { "photo.png", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + randomBytes(4096, 9),
          QStringLiteral("一张图片（PNG）") },
        { "photo.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + randomBytes(4096, 10), QStringLiteral("一张图片（JPEG）") },
        { "letter.docx", QByteArray("PK\x03\x04", 4) + randomBytes(4096, 11), QStringLiteral("不是选手名单") },
        { "twice.csv", "1,1,a,g,2,1\n2,2,b,g,2,1\n", QStringLiteral("第1行和第2行在组别“g”中的顺序都是 2") },
        { "header.csv", "编号,姓名,组别,备注\n1,a,g,x\n", QStringLiteral("第4列“备注”不是能识别的列名") },
    };
    const QString backups = inst.dir() + QStringLiteral("/backup");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = inst.dir() + QLatin1Char('/') + QLatin1String(c.name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        f.close();
        const ToolRun run = runDbTool(inst.dir(), { QStringLiteral("import"), file });
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(inst.rows(), kOld);
        // Also holds while the backup folder doesn't exist, since the listing is then empty.
        EXPECT_TRUE(QDir(backups).entryList(QDir::Files).isEmpty());
    }
    const QString list = inst.dir() + QStringLiteral("/list.csv");
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("编号,姓名,组别\n1,a,乙组\n2,b,甲组\n3,c,乙组\n");
    f.close();
    const ToolRun run = runDbTool(inst.dir(), { QStringLiteral("import"), list });
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("将导入 3 行，2 个组别。\n"))) << run.err.toStdString();
    // Rows 1 and 3 belong to 乙组 and row 2 to 甲组, hence 2 and 1.
    EXPECT_TRUE(run.err.contains(QStringLiteral("  组别“乙组”：2 行\n  组别“甲组”：1 行\n"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("选手表中已有 1 个已抽取的顺序"))) << run.err.toStdString();
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 1);
    // The 2 old rows are replaced, not added to, which would give 5.
    EXPECT_EQ(inst.rows().size(), 3u);
}
