// Running-order sheets read back from the PDF with poppler's tools, as anyone receiving it would.
#include "TestSupport.h"

#include "Commitment.h"
#include "Fingerprint.h"
#include "ProgramRefs.h"
#include "RecordChain.h"
#include "RunningOrderSheet.h"
#include "sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <numeric>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Makes running-order sheets with the chouhao-db tool, with a direct call of writeSheetPdf and
// with the Tsheet window, then checks the PDFs through outside programs. run() starts such a
// program; pages() and tableRows() turn its text into lines that can be compared, while
// qrOnFirstPage() and hasRed() look at a rendered page. The Sheet fixture gives each test an
// installation of its own, and SheetWindow adds the window with scripted answers. Some tests put
// drawn rows straight into the table, then drop the record and reopen the database, so that the
// record starts from those rows; a table changed after that must lose its fingerprint and head.
ToolRun run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    // A program that crashed has no meaningful exit code, so -1 stands in for it and cannot be
    // taken for success.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
             QString::fromUtf8(p.readAllStandardError()) };
}

// Runs the tool as a process of its own on the same folder, so it sees what is stored there and
// nothing of the test's memory. The arguments follow the word sheet, as on a command line.
ToolRun sheetTool(const Installation& inst, const QStringList& args)
{
    return runDbTool(inst.dir(), QStringList { QStringLiteral("sheet") } + args);
}

// The text of each page, in reading order, one visual line per entry (blank lines dropped).
std::vector<QStringList> pages(const QString& pdf)
{
    // -layout keeps the cells of a table row on one line, and the final "-" sends the text to
    // standard output.
    const ToolRun r = run(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QStringList> out;
    QStringList pageTexts = r.out.split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so two pages split into three pieces. The empty
    // last one would count as a page.
    if (!pageTexts.isEmpty() && pageTexts.last().trimmed().isEmpty())
        pageTexts.removeLast();
    for (const QString& page : pageTexts) {
        QStringList lines;
        for (const QString& line : page.split(QLatin1Char('\n'))) {
            // The blanks that pad the columns shrink to one, so a row reads "2 A03 赵六" however
            // wide the columns are.
            const QString simple = line.simplified();
            if (!simple.isEmpty())
                lines << simple;
        }
        out.push_back(lines);
    }
    return out;
}

// The table rows of a page: the lines between the column header and the footer.
QStringList tableRows(const QStringList& page)
{
    // Without a header the index is -1: the failure is reported, and the loop then starts at the
    // first line of the page.
    const qsizetype header = page.indexOf(QStringLiteral("顺序 编号 姓名"));
    EXPECT_GE(header, 0) << page.join(QLatin1Char('|')).toStdString();
    QStringList rows;
    for (qsizetype i = header + 1; i < page.size() && !page.at(i).startsWith(QStringLiteral("生成时间：")); ++i)
        rows << page.at(i);
    return rows;
}

// pdftotext guesses blanks from gaps between glyphs; the page number's narrow blanks may vanish.
QString pageNumberLine(const QStringList& page)
{
    // The page number is the last line of the page, so the page must have at least one. "第 1 页 / 共
    // 1 页" becomes "第1页/共1页".
    return QString(page.last()).remove(QLatin1Char(' '));
}

class Sheet : public ::testing::Test
{
protected:
    Installation inst;
    // One path for the whole test: a second sheet written here replaces the first, so what is
    // needed from the first must be read before.
    QString pdf() const { return inst.dir() + QStringLiteral("/sheet.pdf"); }
    // What a phone reads from the QR code of the PDF's first page.
    QString qrOnFirstPage() const
    {
        // -singlefile writes the first page only and adds no page number to the name, so the
        // result is exactly this path with ".png" after it.
        const QString png = inst.dir() + QStringLiteral("/page");
        EXPECT_EQ(run(QStringLiteral("pdftoppm"),
                      { QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                        QStringLiteral("-singlefile"), pdf(), png })
                      .exitCode,
                  0);
        // Prints one line for each code found. With two codes on the page the result has two
        // lines, and callers must not rely on their order.
        const ToolRun z = run(QStringLiteral("zbarimg"),
                              { QStringLiteral("-q"), QStringLiteral("--raw"), png + QStringLiteral(".png") });
        EXPECT_EQ(z.exitCode, 0) << z.err.toStdString();
        return z.out.trimmed();
    }
};

} // namespace

TEST_F(Sheet, OneGroupsRowsComeOutByOrderWithTheUndrawnLast)
{
    // Sorted as text the orders would run 05, 10, 2 and the running numbers 10, 2, so these rows
    // tell a numeric sort from a textual one. B01 belongs to another group and must not appear.
    inst.addRows({ { T("1"), T("A07"), T("张三"), T("少年组"), T("10"), T("1") },
                   { T("2"), T("A01"), T("李四"), T("少年组"), T("0"), T("0") },
                   { T("3"), T("B01"), T("王五"), T("成人组"), T("1"), T("1") },
                   { T("4"), T("A03"), T("赵六"), T("少年组"), T("2"), T("1") },
                   { T("10"), T("A09"), T("钱七"), T("少年组"), T("0"), T("0") },
                   { T("9"), T("A05"), T("孙八"), T("少年组"), T("05"), T("1") } });
    QString error;
    inst.forgetRecord(); // a list made before the record: its first entry comes at the next open
    inst.db().close();
    // db() hands back an open database after close(); this reopening is what writes the first
    // entry of the record, before the tool looks at it.
    ASSERT_TRUE(inst.db().isOpen());
    const ToolRun r = sheetTool(inst, { pdf(), QStringLiteral("--group"), QStringLiteral("少年组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    // value() gives an empty string for a missing line, so a page that is too short fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(p[0].value(0), QStringLiteral("出场顺序表"));
    EXPECT_EQ(p[0].value(1), QStringLiteral("组别：少年组"));
    // "05" sorts as 5 and is printed as stored; the undrawn follow by running number (2 before 10).
    EXPECT_EQ(tableRows(p[0]),
              QStringList({ QStringLiteral("2 A03 赵六"), QStringLiteral("05 A05 孙八"), QStringLiteral("10 A07 张三"),
                            QStringLiteral("未抽 A01 李四"), QStringLiteral("未抽 A09 钱七") }));
    // The moment of writing is not known to the test, so only the form of the line is checked, and
    // that it stands there once.
    EXPECT_TRUE(
        p[0].filter(QRegularExpression(QStringLiteral("^生成时间：\\d{4}年\\d\\d月\\d\\d日 \\d\\d时\\d\\d分\\d\\d秒$")))
            .size()
        == 1)
        << p[0].join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(pageNumberLine(p[0]), QStringLiteral("第1页/共1页"));

    // The list's fingerprint and the record's head as they stand, the head also whole as QR code.
    const Result<QString> fingerprint = record::listFingerprint(inst.db());
    // Read after the tool has run, so the comparison also shows that making the sheet did not move
    // the head.
    const Result<QString> head = record::head(inst.db());
    ASSERT_TRUE(fingerprint && head) << fingerprint.errorText().toStdString() << head.errorText().toStdString();
    ASSERT_NE(*head, record::kZeroHash);
    EXPECT_TRUE(p[0].contains(QStringLiteral("名单指纹：") + *fingerprint))
        << p[0].join(QLatin1Char('|')).toStdString();
    // The text has just the first 16 characters; the whole head is in the QR code alone.
    EXPECT_TRUE(p[0].contains(QStringLiteral("记录头：") + head->left(16)));
    EXPECT_EQ(qrOnFirstPage(), *head);
}

TEST_F(Sheet, AllGroupsEachStartOnAPageOfTheirOwn)
{
    inst.addRows({ { T("1"), T("1"), T("甲"), T("B组"), T("1"), T("1") },
                   { T("2"), T("2"), T("乙"), T("A组"), T("0"), T("0") },
                   { T("3"), T("3"), T("丙"), T("B组"), T("0"), T("0") } });
    const ToolRun r = sheetTool(inst, { pdf() });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 2u);
    // Groups in the order the list first names them.
    EXPECT_EQ(p[0].value(1), QStringLiteral("组别：B组"));
    EXPECT_EQ(tableRows(p[0]), QStringList({ QStringLiteral("1 1 甲"), QStringLiteral("未抽 3 丙") }));
    EXPECT_EQ(p[1].value(1), QStringLiteral("组别：A组"));
    EXPECT_EQ(tableRows(p[1]), QStringList({ QStringLiteral("未抽 2 乙") }));
    // Pages are numbered within their group: the second page of the file is again page 1 of 1.
    EXPECT_EQ(pageNumberLine(p[1]), QStringLiteral("第1页/共1页"));
}

TEST_F(Sheet, AThousandContestantsPaginateWithTheHeaderOnEveryPage)
{
    // Orders 1 … 990 shuffled over the rows, the last ten undrawn.
    std::vector<int> orders(990);
    std::iota(orders.begin(), orders.end(), 1);
    // The shuffle differs from run to run, so the expected rows are worked out from this vector
    // further down and not written out.
    std::shuffle(orders.begin(), orders.end(), *QRandomGenerator::global());
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 1000; ++i) {
        const QString order = i < 990 ? QString::number(orders[std::size_t(i)]) : QStringLiteral("0");
        // The number is padded to four digits, U0001 to U1000. Order and mark change together at
        // the 990th row, so the last ten are undrawn in both columns.
        rows.push_back({ QString::number(i + 1), QStringLiteral("U%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                         QStringLiteral("选手%1").arg(i + 1), T("大组"), order, T(i < 990 ? "1" : "0") });
    }
    inst.addRows(rows);
    const ToolRun r = sheetTool(inst, { pdf(), QStringLiteral("--group"), QStringLiteral("大组") });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const std::vector<QStringList> p = pages(pdf());
    // More than ten pages also take the page numbers to two digits.
    ASSERT_GT(p.size(), 10u);
    QStringList all;
    for (std::size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].value(0), QStringLiteral("出场顺序表"));
        EXPECT_EQ(p[i].value(1), QStringLiteral("组别：大组"));
        EXPECT_EQ(p[i].value(2), QStringLiteral("顺序 编号 姓名"));
        EXPECT_EQ(pageNumberLine(p[i]), QStringLiteral("第%1页/共%2页").arg(i + 1).arg(p.size()));
        const QStringList rowsHere = tableRows(p[i]);
        if (i + 1 < p.size()) {
            // Compared with the first page and not with a fixed number, so the test holds for
            // another row height too, as long as pages fill evenly.
            EXPECT_EQ(rowsHere.size(), tableRows(p[0]).size()) << "every page but the last is full";
        }
        all << rowsHere;
    }
    // A row lost or printed twice at a page break shows up here. It has to stop the test, since
    // the loop below reads 1000 entries.
    ASSERT_EQ(all.size(), 1000);
    for (int k = 0; k < 1000; ++k) {
        const QStringList cells = all.at(k).split(QLatin1Char(' '));
        ASSERT_EQ(cells.size(), 3) << all.at(k).toStdString();
        if (k < 990) {
            EXPECT_EQ(cells[0], QString::number(k + 1));
            // Finds the row that holds order k + 1. If orders[4] is 1, then for k = 0 the row is
            // 5, so the line must read "1 U0005 选手5".
            const int row = int(std::find(orders.begin(), orders.end(), k + 1) - orders.begin()) + 1;
            EXPECT_EQ(cells[1], QStringLiteral("U%1").arg(row, 4, 10, QLatin1Char('0')));
            EXPECT_EQ(cells[2], QStringLiteral("选手%1").arg(row));
        } else {
            EXPECT_EQ(cells[0], QStringLiteral("未抽"));
            // The undrawn keep their running order behind the 990 drawn, so line and row agree
            // again: k = 990 is U0991.
            EXPECT_EQ(cells[1], QStringLiteral("U%1").arg(k + 1, 4, 10, QLatin1Char('0')));
        }
    }
}

TEST_F(Sheet, FontsAreEmbeddedSoThePdfReadsAnywhere)
{
    inst.addRows({ { T("1"), T("1"), T("欧阳娜娜"), T("组"), T("1"), T("1") } });
    ASSERT_EQ(sheetTool(inst, { pdf() }).exitCode, 0);
    const ToolRun r = run(QStringLiteral("pdffonts"), { pdf() });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first two lines are the column titles and the rule under them.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        // Columns: name type encoding emb sub uni object ID
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        ASSERT_GE(cols.size(), 7);
        // Counted from the right, because a font type such as "CID TrueType" contains a blank and
        // shifts the columns on the left. The object ID takes the last two places, uni the third
        // from the end and emb the fifth.
        EXPECT_EQ(cols.at(cols.size() - 5), QStringLiteral("yes")) << "embedded: " << line.toStdString();
        EXPECT_EQ(cols.at(cols.size() - 3), QStringLiteral("yes")) << "text can be copied: " << line.toStdString();
    }
}

TEST_F(Sheet, StampPrintsFingerprintShortHeadAndTheWholeHeadAsQrCode)
{
    const QString head = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    const QString fingerprint = QStringLiteral("2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae");
    sheet::GroupList g { QStringLiteral("组"),
                         { { QStringLiteral("1"), QStringLiteral("7"),
                             QStringLiteral("一个很长很长很长很长很长很长很长很长很长很长的名字"), true } } };
    // Written without the tool and without a record, so time, fingerprint and head are known in
    // advance. The time has single digits to show that they are padded: 9:3:4 is printed as
    // 09时03分04秒.
    const Result<void> written
        = sheet::writeSheetPdf(pdf(), { g }, { QDateTime(QDate(2026, 12, 15), QTime(9, 3, 4)), fingerprint, head, {} });
    ASSERT_TRUE(written) << written.errorText().toStdString();
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(p[0].contains(QStringLiteral("名单指纹：") + fingerprint)) << p[0].join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(p[0].contains(QStringLiteral("记录头：") + head.left(16)));
    EXPECT_TRUE(p[0].contains(QStringLiteral("生成时间：2026年12月15日 09时03分04秒")));
    EXPECT_EQ(tableRows(p[0]), QStringList { QStringLiteral("1 7 一个很长很长很长很长很长很长很长很长很长很长的名字") })
        << "a long name is made smaller, not cut";

    // The QR code on the page reads back as the whole head.
    EXPECT_EQ(qrOnFirstPage(), head);
}

// An open commitment stands below the head, short, and whole as a second QR code left of the head's.
TEST_F(Sheet, StampPrintsTheCommitmentShortAndWholeAsASecondQrCode)
{
    const QString head = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    const QString commitment = QStringLiteral("60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752");
    sheet::GroupList g { QStringLiteral("组"),
                         { { QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("甲"), true } } };
    const Result<void> written = sheet::writeSheetPdf(
        pdf(), { g }, { QDateTime(QDate(2026, 12, 15), QTime(9, 3, 4)), QStringLiteral("ab"), head, {}, commitment });
    ASSERT_TRUE(written) << written.errorText().toStdString();
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    // The first 16 characters of the commitment in groups of four; the remaining 48 are in the QR
    // code only.
    EXPECT_TRUE(p[0].contains(QStringLiteral("抽签承诺：6030 3ae2 2b99 8861")))
        << p[0].join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(p[0].contains(QStringLiteral("记录头：") + head.left(16)));
    QStringList codes = qrOnFirstPage().split(QLatin1Char('\n'));
    // Sorting makes the result independent of which code is found first. The commitment begins
    // with 6 and the head with 9, so the commitment comes first.
    codes.sort();
    EXPECT_EQ(codes, QStringList({ commitment, head }));
}

// Whether a page rendered at 50 dpi has any red on it (the check's message).
bool hasRed(const QString& pdf, const QString& dir)
{
    const QString png = dir + QStringLiteral("/red");
    EXPECT_EQ(run(QStringLiteral("pdftoppm"),
                  { QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                    pdf, png })
                  .exitCode,
              0);
    // An image that cannot be loaded has no rows and counts as having no red; the exit code
    // checked above is what reports a failed rendering.
    const QImage page(png + QStringLiteral(".png"));
    // All three channels are tested, so black, grey and white do not count: a light grey of 210,
    // 210, 210 has enough red but too much green and blue.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (const QColor c = page.pixelColor(x, y); c.red() > 200 && c.green() < 90 && c.blue() < 90)
                return true;
    return false;
}

// An order changed in the table only: the sheet carries no fingerprint, no head and no QR code, but the
// check's message in red, and the tool fails.
TEST_F(Sheet, TableTheRecordDoesNotBearOutGetsNoHead)
{
    inst.addRows({ { T("1"), T("A01"), T("张三"), T("甲组"), T("1"), T("1") },
                   { T("2"), T("A02"), T("李四"), T("甲组"), T("2"), T("1") },
                   { T("3"), T("A03"), T("王五"), T("甲组"), T("0"), T("0") } });
    QString error;
    inst.forgetRecord(); // a list made before the record: its first entry comes at the next open
    inst.db().close();
    ASSERT_TRUE(inst.db().isOpen());
    ToolRun r = sheetTool(inst, { pdf() });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(hasRed(pdf(), inst.dir()));

    // Closed first, so that the change below comes from outside the program while no connection of
    // the test is open.
    inst.db().close();
    // Changes the table and adds nothing to the record: A01 now has order 3 where the record says
    // 1.
    sqlShell(inst.dataFile(), "update user set sunxu = '3' where uid = 'A01';");
    r = sheetTool(inst, { pdf() });
    // Failure is reported although the PDF has been written, so a script calling the tool notices
    // the mismatch.
    EXPECT_EQ(r.exitCode, 1);
    const QString problem = QStringLiteral("id 为 1 的行（编号 A01，组别 甲组）的顺序为 3，但第 2 条记录抽得的是 1");
    // Only the last line of the error output is compared; other lines may stand before it.
    EXPECT_EQ(r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(),
              QStringLiteral("核对未通过：%1。顺序表已保存到 %2，但上面没有名单指纹和记录头，只有这条核对结果。")
                  .arg(problem, QFileInfo(pdf()).absoluteFilePath()));
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(
        tableRows(p[0]),
        QStringList({ QStringLiteral("2 A02 李四"), QStringLiteral("3 A01 张三"), QStringLiteral("未抽 A03 王五") }));
    EXPECT_TRUE(p[0].filter(QStringLiteral("名单指纹")).isEmpty()) << p[0].join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(p[0].filter(QStringLiteral("记录头")).isEmpty()) << p[0].join(QLatin1Char('|')).toStdString();
    // Only the beginning of the message is looked for, since a long one may run over more than one
    // line.
    EXPECT_EQ(p[0].filter(QStringLiteral("核对未通过：id 为 1 的行")).size(), 1)
        << p[0].join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(hasRed(pdf(), inst.dir()));
    const QString png = inst.dir() + QStringLiteral("/page");
    ASSERT_EQ(run(QStringLiteral("pdftoppm"),
                  { QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                    pdf(), png })
                  .exitCode,
              0);
    // qrOnFirstPage() expects a code, so it cannot be used here. zbarimg ends with a non-zero exit
    // code when it finds none, which is the wanted result.
    const ToolRun z = run(QStringLiteral("zbarimg"),
                          { QStringLiteral("-q"), QStringLiteral("--raw"), png + QStringLiteral(".png") });
    EXPECT_NE(z.exitCode, 0) << "a QR code on the page: " << z.out.toStdString();
}

TEST_F(Sheet, ToolRefusalsLeaveEverythingAsItWas)
{
    inst.addRows({ { T("1"), T("1"), T("甲"), T("A"), T("0"), T("0") } });
    // A file made before the record gets its first record from any command, as it is opened.
    QString error;
    inst.forgetRecord(); // a list made before the record: its first entry comes at the next open
    inst.db().close();
    ASSERT_TRUE(inst.db().isOpen());
    inst.db().close();
    QFile data(inst.dataFile());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    // Taken with the database closed and after the first record entry was written. Taken earlier,
    // that entry would look like a change made by a refused command.
    const QByteArray before = data.readAll();
    data.close();

    struct Case
    {
        const char* name;
        QStringList args;
        int exitCode;
        QString message;
    };
    // Exit code 1 is for a command that was understood but refused, 2 for one that is not
    // complete; the latter gets the usage text.
    const std::vector<Case> cases {
        { "unknown group",
          { pdf(), QStringLiteral("--group"), QStringLiteral("B") },
          1,
          QStringLiteral("没有查询到该名称的组：B") },
        { "over the data file", { inst.dataFile() }, 1, QStringLiteral("不能写入程序正在使用的文件") },
        { "over the settings", { inst.settingsFile() }, 1, QStringLiteral("不能写入程序正在使用的文件") },
        { "folder missing", { inst.dir() + QStringLiteral("/no/such/folder/s.pdf") }, 1, QStringLiteral("无法写入") },
        { "no file", {}, 2, QStringLiteral("用法：") },
        { "group without name", { pdf(), QStringLiteral("--group") }, 2, QStringLiteral("用法：") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = sheetTool(inst, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    // The unknown group was given this path, so no file, not even an empty one, may be left there.
    EXPECT_FALSE(QFileInfo::exists(pdf()));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), before);

    // Comes after the byte comparison, because emptying the list changes the data file.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("delete from `user`")));
    const ToolRun empty = sheetTool(inst, { pdf() });
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.contains(QStringLiteral("选手库没有信息"))) << empty.err.toStdString();
}

// The window: the same pages through the print preview, the printer dialog and a PDF file.
class SheetWindow : public Sheet
{
protected:
    void SetUp() override
    {
        // B组 is named first and its orders run against its running numbers, so group order and row
        // order can both be told from a plain sort. A组 has nobody drawn.
        inst.addRows({ { T("1"), T("1"), T("甲"), T("B组"), T("2"), T("1") },
                       { T("2"), T("2"), T("乙"), T("A组"), T("0"), T("0") },
                       { T("3"), T("3"), T("丙"), T("B组"), T("1"), T("1") } });
        QString error;
        inst.forgetRecord(); // a list made before the record: its first entry comes at the next open
        inst.db().close();
        EXPECT_TRUE(inst.db().isOpen());
        // Set before the window is made and cleared after it is deleted. refs() is shared, so a
        // pointer left behind would reach the next test after this database is gone.
        refs().con1 = &inst.db();
        window = new Tsheet({ inst.db(), Settings::installed() });
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the window goes while its
        // database still exists. Had it been deleted already, the QPointer would be null, and
        // deleting null does nothing.
        delete window.data();
        refs().con1 = nullptr;
    }
    QComboBox* groups() const { return window->findChild<QComboBox*>(QStringLiteral("cmb1")); }
    // Waits until a visible top-level window has both the type and the object name. The buttons
    // return while their dialog is still open, so the test can look for it after the click. Null
    // after a failed wait.
    template <typename D> D* dialog(const char* name)
    {
        D* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<D*>(w); d && d->objectName() == QLatin1String(name) && d->isVisible())
                    found = d;
            return found != nullptr;
        }));
        return found;
    }

    // Answers are queued before the click that needs them, so no message or file dialog waits for
    // a person.
    MessageScript msgs;
    FileDialogScript files;
    QPointer<Tsheet> window;
};

TEST_F(SheetWindow, SavesThePdfOfTheChosenGroup)
{
    ASSERT_NE(groups(), nullptr);
    // The entry for all groups comes first, then the two groups in the order the list names them;
    // index 1 is therefore B组 and index 2 A组.
    EXPECT_EQ(groups()->count(), 3);
    EXPECT_EQ(groups()->itemText(0), QStringLiteral("全部组别"));
    EXPECT_EQ(groups()->itemText(1), QStringLiteral("B组"));
    groups()->setCurrentIndex(1);
    files.answer(pdf());
    msgs.ok();
    window->btn3Click();
    EXPECT_EQ(msgs.last().text, QStringLiteral("顺序表已保存：\r\n") + QDir::toNativeSeparators(pdf()));
    EXPECT_EQ(files.requests().at(0).kind, FileDialogService::Kind::Save);
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].value(1), QStringLiteral("组别：B组"));
    EXPECT_EQ(tableRows(p[0]), QStringList({ QStringLiteral("1 3 丙"), QStringLiteral("2 1 甲") }));
}

// The window's sheet carries the commitment while it is open, never the seed, and no commitment once
// the seed is revealed.
TEST_F(SheetWindow, CarriesTheOpenCommitmentButNeverTheSeed)
{
    const Result<QString> commitment = fair::commit(inst.db());
    ASSERT_TRUE(commitment) << commitment.errorText().toStdString();
    files.answer(pdf());
    msgs.ok();
    window->btn3Click();
    const std::vector<QStringList> p = pages(pdf());
    // No group was chosen, so the sheet covers both, one page each, and each page must carry the
    // commitment.
    ASSERT_EQ(p.size(), 2u);
    for (const QStringList& page : p)
        EXPECT_TRUE(page.contains(QStringLiteral("抽签承诺：") + fair::shortForm(*commitment)))
            << page.join(QLatin1Char('|')).toStdString();
    const QString codes = qrOnFirstPage();
    EXPECT_TRUE(codes.split(QLatin1Char('\n')).contains(*commitment)) << codes.toStdString();
    // Text and codes are kept from before the reveal, because only then does the test learn the
    // seed it has to look for.
    const QString printed = p[0].join(QLatin1Char('\n')) + p[1].join(QLatin1Char('\n')) + codes;

    const Result<QString> seed = fair::reveal(inst.db());
    ASSERT_TRUE(seed) << seed.errorText().toStdString();
    EXPECT_FALSE(printed.contains(*seed, Qt::CaseInsensitive));
    // A shortened seed would slip through the search for the whole one, so its first 16 characters
    // are looked for as well.
    EXPECT_FALSE(printed.contains(seed->left(16), Qt::CaseInsensitive));
    files.answer(pdf());
    msgs.ok();
    // The same window is used again, so it must ask for the commitment at each save and not keep
    // what it found the first time.
    window->btn3Click();
    for (const QStringList& page : pages(pdf()))
        EXPECT_TRUE(page.filter(QStringLiteral("抽签承诺")).isEmpty()) << page.join(QLatin1Char('|')).toStdString();
}

TEST_F(SheetWindow, TableTheRecordDoesNotBearOutIsSaidBeforeTheSheetIsMade)
{
    // Changes the drawing mark directly in the table, past the record, which still says 1 for this
    // row.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set biaoshi = '0' where uid = '3'")));
    files.answer(pdf());
    // Two boxes need an OK: the warning, which comes first, and the one after it.
    msgs.ok(2);
    window->btn3Click();
    ASSERT_EQ(msgs.boxes().size(), 2u);
    EXPECT_EQ(
        msgs.boxes()[0].text,
        QStringLiteral("核对未通过：id 为 3 的行（编号 3，组别 B组）的抽签标记为 0，但第 3 条记录定下的是 1\r\n\r\n"
                       "顺序表上不印名单指纹和记录头，只印这条核对结果（红字）。"));
    EXPECT_EQ(msgs.boxes()[0].icon, MessageService::Icon::Warning);
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 2u);
    for (const QStringList& page : p) {
        EXPECT_TRUE(page.filter(QStringLiteral("记录头")).isEmpty()) << page.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(page.filter(QStringLiteral("核对未通过：")).size(), 1) << page.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(SheetWindow, CancelAndTheInstallationsOwnFilesWriteNothing)
{
    // An empty file name is what a cancelled file dialog gives: nothing is written and nothing is
    // said.
    files.answer(QString());
    window->btn3Click();
    EXPECT_TRUE(msgs.boxes().empty());

    QFile data(inst.dataFile());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    const QByteArray before = data.readAll();
    data.close();
    files.answer(inst.dataFile());
    msgs.ok();
    window->btn3Click();
    EXPECT_EQ(msgs.last().icon, MessageService::Icon::Warning);
    EXPECT_TRUE(msgs.last().text.startsWith(QStringLiteral("不能写入程序正在使用的文件")));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), before);
}

TEST_F(SheetWindow, PreviewShowsAPagePerGroup)
{
    window->btn1Click();
    auto* preview = dialog<QPrintPreviewDialog>("preview");
    ASSERT_NE(preview, nullptr);
    auto* pagesShown = preview->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(pagesShown, nullptr);
    // The count is waited for, since the preview may lay its pages out only after the dialog has
    // appeared.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pagesShown->pageCount() == 2; })) << pagesShown->pageCount();
    preview->close();
}

TEST_F(SheetWindow, PrintsThroughThePrintDialog)
{
    groups()->setCurrentIndex(2);
    window->btn2Click();
    auto* print = dialog<QPrintDialog>("print");
    ASSERT_NE(print, nullptr);
    // The printer chosen in the dialog: here a PDF file standing in for the paper. done() closes the
    // dialog as OK does, without reading its widgets back into the printer.
    print->printer()->setOutputFileName(pdf());
    print->done(QDialog::Accepted);
    // Read directly after done(), so printing has to be finished by the time the dialog is
    // accepted.
    const std::vector<QStringList> p = pages(pdf());
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].value(1), QStringLiteral("组别：A组"));
    EXPECT_EQ(tableRows(p[0]), QStringList { QStringLiteral("未抽 2 乙") });
    EXPECT_TRUE(msgs.boxes().empty());
}

// One layout for every output: a group of up to 40 on one A4 page, and the same page count in the
// preview, printed to a file, saved from the window and written by chouhao-db sheet.
TEST_F(Sheet, EveryOutputCountsThePagesAlike)
{
    std::vector<std::vector<Value>> rows;
    int id = 0;
    for (const auto& [group, size] : { std::pair { "四十人组", 40 }, std::pair { "三十人组", 30 },
                                       std::pair { "四十五人组", 45 }, std::pair { "十二人组", 12 } }) {
        for (int i = 1; i <= size; ++i) {
            // Runs on through all four groups, 127 rows in the end, so that running numbers stay
            // unique while the orders start at 1 in each group.
            ++id;
            rows.push_back({ QString::number(id), QStringLiteral("U%1").arg(id), QStringLiteral("选手%1").arg(id),
                             QString::fromUtf8(group), QString::number(i), T("1") });
        }
    }
    inst.addRows(rows);
    ASSERT_EQ(sheetTool(inst, { pdf(), QStringLiteral("--group"), QStringLiteral("三十人组") }).exitCode, 0);
    EXPECT_EQ(pages(pdf()).size(), 1u) << "a group of 30 on one page";
    ASSERT_EQ(sheetTool(inst, { pdf(), QStringLiteral("--group"), QStringLiteral("四十人组") }).exitCode, 0);
    const std::vector<QStringList> forty = pages(pdf());
    ASSERT_EQ(forty.size(), 1u) << "a group of 40 on one page";
    EXPECT_EQ(tableRows(forty[0]).size(), 40);

    ASSERT_EQ(sheetTool(inst, { pdf() }).exitCode, 0);
    const std::size_t byTool = pages(pdf()).size();
    // 1 + 1 + 2 + 1 pages. The group of 45 is the one that shows a page break is counted alike by
    // each way of output.
    EXPECT_EQ(byTool, 5u) << "40, 30 and 12 on a page each, 45 on two";

    refs().con1 = &inst.db();
    auto* window = new Tsheet({ inst.db(), Settings::installed() });
    // A failed ASSERT leaves the function early; the guard deletes the window and clears the
    // shared pointer on that way out too.
    const auto cleanUp = qScopeGuard([&] {
        delete window;
        refs().con1 = nullptr;
    });
    MessageScript msgs;
    FileDialogScript files;
    // Saved from the window.
    const QString saved = inst.dir() + QStringLiteral("/window.pdf");
    files.answer(saved);
    msgs.ok();
    window->btn3Click();
    EXPECT_EQ(pages(saved).size(), byTool);
    // Printed to a file through the print dialog, on the page the dialog's printer starts with.
    const QString printed = inst.dir() + QStringLiteral("/printed.pdf");
    window->btn2Click();
    QPrintDialog* print = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QPrintDialog*>(w); d && d->isVisible())
                print = d;
        return print != nullptr;
    }));
    ASSERT_NE(print, nullptr);
    print->printer()->setOutputFileName(printed);
    print->done(QDialog::Accepted);
    // The printer of the dialog could bring its own margins or paper, and a different page area
    // would show as a different number of pages.
    EXPECT_EQ(pages(printed).size(), byTool);
    // The preview.
    window->btn1Click();
    QPrintPreviewDialog* preview = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QPrintPreviewDialog*>(w); d && d->isVisible())
                preview = d;
        return preview != nullptr;
    }));
    ASSERT_NE(preview, nullptr);
    auto* shown = preview->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown->pageCount() == int(byTool); })) << shown->pageCount();
    preview->close();
}
