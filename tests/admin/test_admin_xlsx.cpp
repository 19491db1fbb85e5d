// Excel workbooks in and out, checked against an independent reader and writer (openpyxl) and against
// workbooks whose XML is written by hand.
#include "TestSupport.h"

#include "ContestantImport.h"
#include "XlsxExport.h"
#include "XlsxRecords.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace chouhao;
using namespace chouhao::admin;
using namespace chouhao::test;
using Rows = std::vector<std::vector<Value>>;
using Outcome = ImportResult::Outcome;

namespace {

const Rows kOldRows { { T("1"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") },
                      { T("2"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") } };

// Runs a Python script with the given arguments; returns its standard output.
QByteArray python(const QByteArray& script, const QStringList& args = {})
{
    QProcess p;
    p.start(QStringLiteral(CHOUHAO_PYTHON), QStringList { QStringLiteral("-c"), QString::fromUtf8(script) } + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Writes a zip whose members are given as a JSON object {name: text}, as any zip tool would.
void writeZip(const QString& path, const QJsonObject& members)
{
    python("import json, sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    for name, text in json.loads(sys.argv[2]).items():\n"
           "        z.writestr(name, text.encode('utf-8'))\n",
           { path, QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact)) });
}

// The smallest workbook with one worksheet and, when given, a shared-string table.
QJsonObject workbook(const QString& sheetXml, const QString& sharedStrings = {})
{
    QJsonObject m;
    m[QStringLiteral("[Content_Types].xml")] = QStringLiteral("<?xml version=\"1.0\"?><Types "
                                                              "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                                              "content-types\"/>");
    m[QStringLiteral("_rels/.rels")]
        = QStringLiteral("<?xml version=\"1.0\"?><Relationships "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/officeDocument\" Target=\"book/wb.xml\"/></Relationships>");
    // A chart comes first in the workbook: the first worksheet is the second sheet.
    m[QStringLiteral("book/wb.xml")]
        = QStringLiteral("<?xml version=\"1.0\"?><workbook "
                         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                         "<sheet name=\"图\" sheetId=\"2\" rel:id=\"rId9\"/>"
                         "<sheet name=\"名单\" sheetId=\"1\" rel:id=\"rId7\"/></sheets></workbook>");
    QString rels = QStringLiteral(
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "chartsheet\" Target=\"charts/c.xml\"/>"
        "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "worksheet\" Target=\"/book/sheets/list.xml\"/>");
    if (!sharedStrings.isEmpty()) {
        rels += QStringLiteral("<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                               "2006/relationships/sharedStrings\" Target=\"strings.xml\"/>");
        m[QStringLiteral("book/strings.xml")] = sharedStrings;
    }
    m[QStringLiteral("book/_rels/wb.xml.rels")] = rels + QStringLiteral("</Relationships>");
    m[QStringLiteral("book/charts/c.xml")] = QStringLiteral("<chartsheet/>");
    m[QStringLiteral("book/sheets/list.xml")] = sheetXml;
    return m;
}

QString sheet(const QString& rows)
{
    return QStringLiteral("<?xml version=\"1.0\"?><worksheet "
                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>")
        + rows + QStringLiteral("</sheetData></worksheet>");
}

struct Record
{
    qint64 line;
    std::vector<std::string> pieces;
    bool operator==(const Record&) const = default;
};

std::vector<Record> records(RecordSource& source)
{
    std::vector<Record> all;
    source.rewind();
    while (source.next())
        all.push_back({ source.line(), { source.pieces().begin(), source.pieces().end() } });
    return all;
}

// What the import throws for a file, or an empty text when it does not throw.
QString importError(Database& db, const QString& path)
{
    try {
        XlsxRecords source(path);
        importRows(db, source, true);
    } catch (const Error& e) {
        return e.text();
    }
    return QString();
}

class Xlsx : public ::testing::Test
{
protected:
    QString path(const char* name) const { return tmp.filePath(QString::fromUtf8(name)); }
    Installation inst;
    Database& db = inst.db();
    QTemporaryDir tmp;
};

} // namespace

TEST(XlsxRecords, NumbersKeepTheirTextWithoutATrailingZeroFraction)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "7", "7" },           { "7.0", "7" },
        { "1001.000", "1001" }, { "2.5", "2.5" },
        { "-3.0", "-3" },       { "0.10000000000000001", "0.1" },
        { "0.0", "0" },         { "12345678901234567890", "12345678901234567890" },
        { "1E-3", "1E-3" },     { "1.5e+20", "1.5e+20" },
        { "abc", "abc" }
    };
    for (const auto& [written, shown] : cases)
        EXPECT_EQ(excelNumberText(written), shown) << written;
    EXPECT_TRUE(isExcelFile(QStringLiteral("名单.XLSX")));
    EXPECT_FALSE(isExcelFile(QStringLiteral("名单.xls")));
    EXPECT_FALSE(isExcelFile(QStringLiteral("xlsx.csv")));
}

// Every kind of cell as Excel and other programs write it, in XML written here by hand.
TEST_F(Xlsx, ReadsEveryKindOfCell)
{
    const QString strings = QStringLiteral(
        "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>id</t></si>"
        "<si><r><rPr><b/></rPr><t>王</t></r><r><t xml:space=\"preserve\"> 五</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>おう</t></rPh></si>"
        "<si><t>007</t></si>"
        "<si><t>甲_x000D__x000A_组_x005F_x0041_</t></si></sst>");
    const QString rows = QStringLiteral(
        // A header in shared and inline strings.
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>uid</t></is></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><r><t>user</t></r><r><t>name</t></r></is></c></row>"
        // Cells without positions follow one another; a formula gives its last value.
        "<row><c t=\"s\"><v>2</v></c><c><v>1001.0</v></c><c t=\"str\"><f>A2&amp;\"x\"</f><v>=不是公式</v></c></row>"
        // A row that only carries formatting is no record; nor is a row of blanks.
        "<row r=\"3\" ht=\"30\" customHeight=\"1\"/><row r=\"4\"><c r=\"B4\" s=\"1\"/>"
        "<c r=\"C4\" t=\"inlineStr\"><is><t> </t></is></c></row>"
        // Empty cells between and at the end; booleans and errors.
        "<row r=\"6\"><c r=\"A6\" t=\"b\"><v>1</v></c><c r=\"C6\" t=\"e\"><v>#N/A</v></c></row>"
        "<row r=\"7\"><c r=\"B7\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"8\"><c r=\"A8\" t=\"s\"><v>3</v></c><c r=\"B8\"><v> 2.50 </v></c><c r=\"C8\" t=\"b\"><v>0</v></c>"
        "</row>");
    writeZip(path("cells.xlsx"), workbook(sheet(rows), strings));
    XlsxRecords source(path("cells.xlsx"));
    const std::vector<Record> expected {
        { 1, { "id", "uid", "username" } }, { 2, { "007", "1001", "=不是公式" } },        { 6, { "TRUE", "", "#N/A" } },
        { 7, { "", "王 五", "" } },         { 8, { "甲\r\n组_x0041_", "2.5", "FALSE" } },
    };
    EXPECT_EQ(records(source), expected);
    EXPECT_EQ(records(source), expected); // read again from the start
}

// The file made by an independent writer imports exactly: leading zeros, numbers, empty cells,
// characters that GBK lacks, and 10,000 rows; the header row is recognised and not inserted.
TEST_F(Xlsx, ImportsWhatOpenpyxlWrites)
{
    inst.addRows(kOldRows);
    python("import sys, openpyxl\n"
           "wb = openpyxl.Workbook()\n"
           "ws = wb.active\n"
           "ws.append(['id', 'uid', 'username', 'group', 'sunxu', 'biaoshi'])\n"
           "ws.append([1, '007', '张三', '甲组', 0, 0])\n"
           "ws.append([2, 1002, None, '甲组', 3.0, 1])\n"
           "ws.append([3, 1003.5, '𠀀😀 Ωmega', None, None, None])\n"
           "ws.append([4, '0012', '  留白  ', '乙组', '', 0])\n"
           "for i in range(5, 10001):\n"
           "    ws.append([i, '%06d' % i, '选手%d' % i, '第%d组' % (i % 37), 0, 0])\n"
           "wb.create_sheet('second').append(['not', 'read'])\n"
           "wb.save(sys.argv[1])\n",
           { path("openpyxl.xlsx") });
    XlsxRecords source(path("openpyxl.xlsx"));
    std::vector<std::pair<qint64, qint64>> steps;
    ImportProgress progress;
    progress.row = [&](qint64 c, qint64 t) {
        if (c == 1 || c == t)
            steps.push_back({ c, t });
    };
    const ImportResult r = importRows(db, source, true, progress);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 10000);
    EXPECT_EQ(steps, (std::vector<std::pair<qint64, qint64>> { { 1, 10000 }, { 10000, 10000 } }));

    Rows expected { { T("1"), T("007"), T("张三"), T("甲组"), T("0"), T("0") },
                    { T("2"), T("1002"), T(""), T("甲组"), T("3"), T("1") },
                    { T("3"), T("1003.5"), T("𠀀😀 Ωmega"), T(""), T(""), T("") },
                    { T("4"), T("0012"), T("留白"), T("乙组"), T(""), T("0") } };
    for (int i = 5; i <= 10000; ++i)
        expected.push_back({ QString::number(i), QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')),
                             QStringLiteral("选手%1").arg(i), QStringLiteral("第%1组").arg(i % 37), T("0"), T("0") });
    EXPECT_EQ(inst.rows(), expected);
}

TEST_F(Xlsx, RowOfTheFailureIsNamedAndNothingChanges)
{
    inst.addRows(kOldRows);
    const Rows before = inst.rows();
    // The worksheet's row numbers, gaps included, name the row the engine refused.
    writeZip(path("wide.xlsx"),
             workbook(sheet(QStringLiteral(
                 "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"F1\"><v>0</v></c></row>"
                 "<row r=\"5\"><c r=\"A5\"><v>2</v></c></row>"
                 "<row r=\"9\"><c r=\"A9\"><v>3</v></c><c r=\"G9\" t=\"inlineStr\"><is><t>x</t></is></c></row>"))));
    XlsxRecords wide(path("wide.xlsx"));
    ImportResult r = importRows(db, wide, true);
    EXPECT_EQ(r.outcome, Outcome::UpdateFailed);
    EXPECT_EQ(r.line, 9);
    EXPECT_EQ(r.error, QStringLiteral("该行有 7 项数据，而数据表有 6 列"));
    EXPECT_EQ(inst.rows(), before);

    // A first row narrower than the table: the column check.
    writeZip(path("narrow.xlsx"), workbook(sheet(QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"))));
    XlsxRecords narrow(path("narrow.xlsx"));
    EXPECT_EQ(importRows(db, narrow, false).outcome, Outcome::ColumnMismatch);
    writeZip(path("empty.xlsx"), workbook(sheet(QString())));
    XlsxRecords empty(path("empty.xlsx"));
    EXPECT_EQ(importRows(db, empty, true).outcome, Outcome::ColumnMismatch);
    EXPECT_EQ(inst.rows(), before);
}

// Files that are no workbook, or damaged ones, say so and change nothing, even when the damage lies
// after thousands of good rows.
TEST_F(Xlsx, BadFilesSayWhatIsWrongAndChangeNothing)
{
    inst.addRows(kOldRows);
    const Rows before = inst.rows();
    python("import sys, zipfile, openpyxl\n"
           "wb = openpyxl.Workbook()\n"
           "for i in range(1, 5001):\n"
           "    wb.active.append([i, '%04d' % i, '选手', '甲组', 0, 0])\n"
           "wb.save(sys.argv[1])\n"
           "def copy(target, change):\n"
           "    with zipfile.ZipFile(sys.argv[1]) as z, zipfile.ZipFile(target, 'w') as out:\n"
           "        for item in z.infolist():\n"
           "            data = change(item.filename, z.read(item.filename))\n"
           "            if data is not None:\n"
           "                out.writestr(item, data)\n"
           "copy(sys.argv[2], lambda n, d: d.replace(b'<row r=\"4000\"', b'<row r=\"4000\"><c>') if 'sheet1' in n "
           "else d)\n"
           "copy(sys.argv[3], lambda n, d: None if 'worksheets/' in n else d)\n"
           // openpyxl writes inline strings: a reference into a shared-string table that is not there.
           "copy(sys.argv[4], lambda n, d: d.replace(b'<c r=\"B4000\" t=\"inlineStr\"><is><t>4000</t></is></c>', "
           "b'<c r=\"B4000\" t=\"s\"><v>7</v></c>') if 'sheet1' in n else d)\n",
           { path("good.xlsx"), path("xml.xlsx"), path("nosheet.xlsx"), path("index.xlsx") });
    {
        QFile text(path("text.xlsx"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("id,uid,username,group,sunxu,biaoshi\r\n1,2,3,4,5,6\r\n");
        QFile good(path("good.xlsx"));
        ASSERT_TRUE(good.open(QIODevice::ReadOnly));
        const QByteArray bytes = good.readAll();
        QFile cut(path("cut.xlsx"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 2));
        // The last bytes of the worksheet's compressed data changed: the zip's checksum finds it.
        QByteArray flipped = bytes;
        const qsizetype at = flipped.indexOf("xl/worksheets/sheet1.xml");
        ASSERT_GT(at, 0);
        flipped[at + 2000] = char(flipped[at + 2000] ^ 0x55);
        QFile crc(path("crc.xlsx"));
        ASSERT_TRUE(crc.open(QIODevice::WriteOnly));
        crc.write(flipped);
    }
    struct Case
    {
        const char* file;
        QString says;
    };
    const std::vector<Case> cases {
        { "text.xlsx", QStringLiteral("这不是 .xlsx 格式的 Excel 工作簿") },
        { "cut.xlsx", QStringLiteral("这不是 .xlsx 格式的 Excel 工作簿") },
        { "nosheet.xlsx", QStringLiteral("工作簿中没有工作表") },
        { "xml.xlsx", QStringLiteral("xl/worksheets/sheet1.xml 的内容已损坏") },
        { "crc.xlsx", QStringLiteral("已损坏") },
        { "index.xlsx", QStringLiteral("第 4000 行引用了不存在的共享字符串 7") },
        { "missing.xlsx", QStringLiteral("无法打开文件") },
    };
    for (const Case& c : cases) {
        const QString error = importError(db, path(c.file));
        EXPECT_TRUE(error.contains(c.says)) << c.file << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.file))) << c.file << ": " << error.toStdString();
        EXPECT_TRUE(inst.rows() == before) << c.file;
    }
    EXPECT_TRUE(importError(db, path("good.xlsx")).isEmpty());
    EXPECT_EQ(inst.rows().size(), 5000u);
}

// Our workbook read back by openpyxl: the header, every value as the same text (never a number, never a
// formula), empty values as empty cells, and columns wide enough for what they hold.
TEST_F(Xlsx, ExportReadsBackExactlyWithOpenpyxl)
{
    Rows rows { { T("1"), T("007"), T("=1+1"), T("甲组"), T("0"), T("0") },
                { T("2"), T("1e5"), T("𠀀😀 欧阳 修"), T("乙组"), T("3"), T("1") },
                { T("3"), T("0012"), T(" 留白 "), T(""), T("-0"), T("TRUE") },
                { T("4"), T("1004"), Null, T("丙组"), T("1.50"), T("0") },
                { T("5"), T("1005"), T("<b>&amp;\"引号\"</b>\t换\n行"), T("丙组"), T("@x"), T("0") } };
    for (int i = 6; i <= 2000; ++i)
        rows.push_back({ QString::number(i), QString::number(100000 + i), QStringLiteral("选手%1").arg(i),
                         QStringLiteral("第%1组").arg(i % 7), T("0"), T("0") });
    inst.addRows(rows);
    std::vector<std::pair<qint64, qint64>> steps;
    const ExportResult r = exportContestantsXlsx(db, path("out.xlsx"), [&](qint64 c, qint64 t) {
        if (c == 1 || c == t)
            steps.push_back({ c, t });
    });
    ASSERT_EQ(r.outcome, ExportResult::Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(r.rows, 2000);
    EXPECT_EQ(steps, (std::vector<std::pair<qint64, qint64>> { { 1, 2000 }, { 2000, 2000 } }));

    const QJsonObject book
        = QJsonDocument::fromJson(
              python("import sys, json, openpyxl\n"
                     "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                     "rows = [[c.value for c in row] for row in ws.iter_rows()]\n"
                     "types = sorted({c.data_type for row in ws.iter_rows() for c in row if c.value is not None})\n"
                     "widths = [ws.column_dimensions[k].width for k in 'ABCDEF']\n"
                     "print(json.dumps({'rows': rows, 'types': types, 'widths': widths, 'sheets': "
                     "len(ws.parent.worksheets)}))\n",
                     { path("out.xlsx") }))
              .object();
    EXPECT_EQ(book[QStringLiteral("types")].toArray(), QJsonArray { QStringLiteral("s") });
    EXPECT_EQ(book[QStringLiteral("sheets")].toInt(), 1);
    const QJsonArray read = book[QStringLiteral("rows")].toArray();
    ASSERT_EQ(read.size(), 2001);
    EXPECT_EQ(read.at(0).toArray(),
              (QJsonArray { QStringLiteral("id"), QStringLiteral("uid"), QStringLiteral("username"),
                            QStringLiteral("group"), QStringLiteral("sunxu"), QStringLiteral("biaoshi") }));
    for (size_t i = 0; i < rows.size(); ++i) {
        const QJsonArray cells = read.at(qsizetype(i) + 1).toArray();
        ASSERT_EQ(cells.size(), 6) << i;
        for (size_t c = 0; c < 6; ++c) {
            const Value& v = rows[i][c];
            const QJsonValue cell = cells.at(qsizetype(c));
            if (!v || v->isEmpty())
                EXPECT_TRUE(cell.isNull()) << i << "," << c;
            else
                EXPECT_EQ(cell.toString(), *v) << i << "," << c;
        }
    }
    const QJsonArray widths = book[QStringLiteral("widths")].toArray();
    EXPECT_GE(widths.at(2).toDouble(), 20.0); // the longest name, two columns for each Chinese character
    EXPECT_LE(widths.at(2).toDouble(), 60.0);
    EXPECT_GE(widths.at(0).toDouble(), 6.0);
    EXPECT_LT(widths.at(0).toDouble(), widths.at(2).toDouble());

    // And our own import takes it back as the same table, the header row recognised.
    const Rows stored = inst.rows();
    XlsxRecords source(path("out.xlsx"));
    ASSERT_EQ(importRows(db, source, true).outcome, Outcome::Done);
    Rows expected = stored;
    expected[2][2] = T("留白"); // the import trims, as it does comma-separated pieces
    expected[3][2] = T("");
    EXPECT_EQ(inst.rows(), expected);
}

// Characters XML cannot hold (control characters; a carriage return, which a parser turns into a line
// feed) travel as Excel writes them, _xHHHH_, and text that merely looks like that form is kept apart
// by escaping its underscore: openpyxl loads our workbook and sees those forms, our import takes back
// every value exactly, and the forms written by openpyxl read as the characters they stand for.
TEST_F(Xlsx, CharactersXmlCannotHoldTravelInExcelsEscapedForm)
{
    struct Case
    {
        QString stored;
        const char* inFile; // the cell's text as the file holds it
    };
    const std::vector<Case> cases {
        { QStringLiteral("a\u0001b\u0008c"), "a_x0001_b_x0008_c" },
        { QStringLiteral("甲\u000b\u000c\u000e\u001f乙"), "甲_x000B__x000C__x000E__x001F_乙" },
        { QStringLiteral("回车\r\n换行"), "回车_x000D_\n换行" },
        { QStringLiteral("零") + QChar(0) + QStringLiteral("后"), "零_x0000_后" },
        { QStringLiteral("_x0041_"), "_x005F_x0041_" },
        { QStringLiteral("a_x005f_b_x12_c_xABCD"), "a_x005F_x005f_b_x12_c_xABCD" },
    };
    Rows rows;
    for (size_t i = 0; i < cases.size(); ++i)
        rows.push_back(
            { QString::number(i + 1), QString::number(1001 + i), cases[i].stored, T("甲组"), T("0"), T("0") });
    inst.addRows(rows);
    ASSERT_EQ(exportContestantsXlsx(db, path("out.xlsx")).outcome, ExportResult::Outcome::Done);

    const QJsonArray read = QJsonDocument::fromJson(python("import sys, json, openpyxl\n"
                                                           "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                                           "print(json.dumps([r[2].value for r in ws.iter_rows()]))\n",
                                                           { path("out.xlsx") }))
                                .array();
    ASSERT_EQ(read.size(), qsizetype(cases.size()) + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read.at(qsizetype(i) + 1).toString(), QString::fromUtf8(cases[i].inFile)) << i;

    XlsxRecords ours(path("out.xlsx"));
    ASSERT_EQ(importRows(db, ours, true).outcome, Outcome::Done);
    EXPECT_EQ(inst.rows(), rows);

    // The other way: openpyxl refuses these characters in a cell, so a file holds their escaped form.
    python("import sys, openpyxl\n"
           "from openpyxl.utils.escape import escape\n"
           "wb = openpyxl.Workbook()\n"
           "wb.active.append(['1', '1001', escape('a\\x01b\\x19c'), '_x005F_x0041_', '0', '0'])\n"
           "wb.active.append(['2', '1002', 'x_x000d__x000A_y', '_x00e9_ _x4E2D_', '0', '0'])\n"
           "wb.save(sys.argv[1])\n",
           { path("escaped.xlsx") });
    XlsxRecords theirs(path("escaped.xlsx"));
    ASSERT_EQ(importRows(db, theirs, true).outcome, Outcome::Done);
    EXPECT_EQ(inst.rows(),
              (Rows { { T("1"), T("1001"), T("a\u0001b\u0019c"), T("_x0041_"), T("0"), T("0") },
                      { T("2"), T("1002"), T("x\r\ny"), T("é 中"), T("0"), T("0") } }));
}

TEST_F(Xlsx, FailedExportKeepsTheOldFile)
{
    inst.addRows(kOldRows);
    QFile old(path("old.xlsx"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    // A value longer than a cell may hold.
    ASSERT_TRUE(inst.db().exec(QStringLiteral("update `user` set username = printf('%.40000c', 'x') where id = '2'")));
    try {
        exportContestantsXlsx(db, path("old.xlsx"));
        ADD_FAILURE() << "the export did not fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("第 2 行的“username”超过 Excel 单元格能容纳的 32767 个字符，无法写入 .xlsx "
                                 "文件；请导出为 .csv 文件"));
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old contents"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("old.xlsx") });

    const ExportResult r = exportContestantsXlsx(db, tmp.filePath(QStringLiteral("no/such/folder/x.xlsx")));
    EXPECT_EQ(r.outcome, ExportResult::Outcome::OpenFailed);
}
