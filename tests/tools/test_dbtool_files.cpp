// chouhao-db import and export run the window's code: same rules, texts on standard error, and a
// non-zero exit status on failure.
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Drops standard output: these tests judge the tool by its exit status, its messages, and the
// table or file left afterwards. The pair lets each test declare code and err once and refill them
// with std::tie.
std::pair<int, QString> tool(const QString& dir, const QStringList& args)
{
    const ToolRun r = runDbTool(dir, args);
    return { r.exitCode, r.err };
}

} // namespace

TEST(AdminTool, ImportAndExportAFile)
{
    Installation inst;
    inst.addRows({ { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } });
    const QString gbk = QStringLiteral(CHOUHAO_FIXTURES "/import_gbk.csv");

    // The fixture holds two contestants, so appending to the one row already there gives 1 + 2 =
    // 3.
    auto [code, err] = tool(inst.dir(), { QStringLiteral("import"), gbk, QStringLiteral("--append") });
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(inst.rows().size(), 3u);
    // Without --append the imported list replaces the table, so the same file leaves 2 rows, not
    // 5.
    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("import"), gbk });
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(inst.rows().size(), 2u);

    const QString out = inst.dir() + QStringLiteral("/out.csv");
    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("export"), out });
    EXPECT_EQ(code, 0) << err.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Raw bytes are compared, so this pins the column order, the encoding of the Chinese text and
    // the CR LF after every row, the last included.
    EXPECT_EQ(f.readAll(),
              QByteArray("id,uid,username,group,sunxu,biaoshi\r\n11,2001,\xCD\xF5\xCE\xE5,\xB1\xFB\xD7\xE9,0,0\r\n"
                         "12,2002,\xD5\xD4\xC1\xF9,\xB1\xFB\xD7\xE9,0,0\r\n"));

    // The header line of the export is no contestant: the file comes back as the same table.
    const auto before = inst.rows();
    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("import"), out });
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(inst.rows(), before);
}

TEST(AdminTool, FailuresSayWhyAndChangeNothing)
{
    Installation inst;
    inst.addRows({ { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } });
    const auto before = inst.rows();
    const QString bad = inst.dir() + QStringLiteral("/bad.csv");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first row is well formed and only the second is short, so finding the table unchanged
    // shows that an import is all or nothing: row 1 must not stay behind when row 2 fails.
    f.write("1,2,3,4,5,6\r\n1,2,3\r\n");
    f.close();
    auto [code, err] = tool(inst.dir(), { QStringLiteral("import"), bad });
    EXPECT_NE(code, 0);
    EXPECT_TRUE(err.contains(QStringLiteral("该行有 3 项数据，而数据表有 6 列"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("第2行"))) << err.toStdString();
    EXPECT_EQ(inst.rows(), before);

    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("import"), inst.dir() + QStringLiteral("/missing.csv") });
    EXPECT_NE(code, 0);
    EXPECT_TRUE(err.contains(QStringLiteral("missing.csv"))) << err.toStdString();

    // An empty table is a failure for export, not a file with only a header, and no file may be
    // left at the target path.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("delete from `user`")));
    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("export"), inst.dir() + QStringLiteral("/x.csv") });
    EXPECT_NE(code, 0);
    EXPECT_TRUE(err.contains(QStringLiteral("表没有数据或当前查询没有记录！"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(inst.dir() + QStringLiteral("/x.csv")));
}

TEST(AdminTool, ExcelFilesByTheirSuffix)
{
    Installation inst;
    // A spreadsheet would readily turn "007" into the number 7 and "=张三" into a formula. Both must
    // survive the trip through the workbook as plain text.
    inst.addRows({ { T("1"), T("007"), T("=张三"), T("甲组"), T("0"), T("0") } });
    const auto before = inst.rows();
    // The upper-case suffix checks that the format is chosen without regard to case.
    const QString book = inst.dir() + QStringLiteral("/名单.XLSX");
    auto [code, err] = tool(inst.dir(), { QStringLiteral("export"), book });
    EXPECT_EQ(code, 0) << err.toStdString();
    QFile f(book);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An .xlsx workbook is a ZIP archive, which starts with these two letters; a comma-separated
    // file under this name would fail here.
    EXPECT_EQ(f.read(2), QByteArray("PK"));

    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("import"), book, QStringLiteral("--append") });
    EXPECT_EQ(code, 0) << err.toStdString();
    // Appending the table's own export gives the same row twice, id included: the import neither
    // renumbers nor merges duplicates.
    EXPECT_EQ(inst.rows(), (std::vector<std::vector<Value>> { before.at(0), before.at(0) }));

    // A comma-separated file named .xlsx is read as a workbook, and refused.
    const QString text = inst.dir() + QStringLiteral("/list.xlsx");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    // This line would pass as a six-column list, so the refusal can only come from reading the
    // file as its suffix says.
    t.write("1,2,3,4,5,6\r\n");
    t.close();
    std::tie(code, err) = tool(inst.dir(), { QStringLiteral("import"), text });
    EXPECT_NE(code, 0);
    EXPECT_TRUE(err.contains(QStringLiteral("不是 .xlsx 格式的 Excel 工作簿"))) << err.toStdString();
    EXPECT_EQ(inst.rows().size(), 2u);
}
