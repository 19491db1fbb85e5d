// Excel workbooks in and out, checked against an independent reader and writer (openpyxl) and against
// workbooks whose XML is written by hand.
#include "TestSupport.h"

#include "AdminTexts.h"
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
#include <QRegularExpression>

#include <sys/inotify.h>
#include <unistd.h>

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
    QFile json(path + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(QJsonDocument(members).toJson(QJsonDocument::Compact));
    json.close();
    python("import json, sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    for name, text in json.load(open(sys.argv[2], encoding='utf-8')).items():\n"
           "        z.writestr(name, text.encode('utf-8'))\n",
           { path, json.fileName() });
    QFile::remove(json.fileName());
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
    const Result<void> rewound = source.rewind();
    EXPECT_TRUE(rewound) << rewound.errorText().toStdString();
    Result<bool> read = source.next();
    for (; read && *read; read = source.next())
        all.push_back({ source.line(), { source.pieces().begin(), source.pieces().end() } });
    EXPECT_TRUE(read) << read.errorText().toStdString();
    return all;
}

// Why the import cannot read a file at all, or an empty text when it can.
QString importError(Database& db, const QString& path)
{
    XlsxRecords source(path);
    const ImportResult r = importRows(db, source, true);
    return r.outcome == Outcome::ReadFailed ? r.error : QString();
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
        // A reading aid in an inline string is no part of its text.
        "<row r=\"7\"><c r=\"B7\" t=\"s\"><v>1</v></c><c r=\"C7\" t=\"inlineStr\"><is><t>王</t>"
        "<rPh sb=\"0\" eb=\"1\"><t>おう</t></rPh></is></c></row>"
        "<row r=\"8\"><c r=\"A8\" t=\"s\"><v>3</v></c><c r=\"B8\"><v> 2.50 </v></c><c r=\"C8\" t=\"b\"><v>0</v></c>"
        "</row>");
    writeZip(path("cells.xlsx"), workbook(sheet(rows), strings));
    XlsxRecords source(path("cells.xlsx"));
    const std::vector<Record> expected {
        { 1, { "id", "uid", "username" } }, { 2, { "007", "1001", "=不是公式" } },        { 6, { "TRUE", "", "#N/A" } },
        { 7, { "", "王 五", "王" } },       { 8, { "甲\r\n组_x0041_", "2.5", "FALSE" } },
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
                    { T("3"), T("1003.5"), T("𠀀😀 Ωmega"), T(""), T("0"), T("0") },
                    { T("4"), T("0012"), T("留白"), T("乙组"), T("0"), T("0") } };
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
           "b'<c r=\"B4000\" t=\"s\"><v>7</v></c>') if 'sheet1' in n else d)\n"
           // The worksheet whole and well formed, but its checksum in the zip wrong: found at its end.
           "import struct\n"
           "sum = zipfile.ZipFile(sys.argv[1]).getinfo('xl/worksheets/sheet1.xml').CRC\n"
           "data = open(sys.argv[1], 'rb').read()\n"
           "open(sys.argv[5], 'wb').write(data.replace(struct.pack('<I', sum), struct.pack('<I', sum ^ 0x55555555)))\n",
           { path("good.xlsx"), path("xml.xlsx"), path("nosheet.xlsx"), path("index.xlsx"), path("sum.xlsx") });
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
        { "sum.xlsx", QStringLiteral("文件已损坏，无法读出 xl/worksheets/sheet1.xml") },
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

// Our workbook read back by openpyxl: the header, `id`, `sunxu` and `biaoshi` as numbers where they are
// plain whole numbers and as text otherwise, every other value as the same text (never a formula),
// empty values as empty cells, and columns wide enough for what they hold; and read back by our own
// reader as the same values.
TEST_F(Xlsx, ExportReadsBackExactlyWithOpenpyxl)
{
    Rows rows { { T("1"), T("007"), T("=1+1"), T("甲组"), T("0"), T("0") },
                { T("2"), T("1e5"), T("𠀀😀 欧阳 修"), T("乙组"), T("3"), T("1") },
                { T("3"), T("0012"), T(" 留白 "), T(""), T("-0"), T("TRUE") },
                { T("4"), T("1004"), Null, T("丙组"), T("1.50"), T("0") },
                { T("5"), T("1005"), T("<b>&amp;\"引号\"</b>\t换\n行"), T("丙组"), T("@x"), T("01") } };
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
                     "rows = [[[c.value, type(c.value).__name__] for c in row] for row in ws.iter_rows()]\n"
                     "widths = [ws.column_dimensions[k].width for k in 'ABCDEF']\n"
                     "print(json.dumps({'rows': rows, 'widths': widths, 'sheets': len(ws.parent.worksheets)}))\n",
                     { path("out.xlsx") }))
              .object();
    EXPECT_EQ(book[QStringLiteral("sheets")].toInt(), 1);
    const QJsonArray read = book[QStringLiteral("rows")].toArray();
    ASSERT_EQ(read.size(), 2001);
    QJsonArray header;
    for (const QJsonValue cell : read.at(0).toArray())
        header << cell.toArray().at(0);
    EXPECT_EQ(header,
              (QJsonArray { QStringLiteral("id"), QStringLiteral("uid"), QStringLiteral("username"),
                            QStringLiteral("group"), QStringLiteral("sunxu"), QStringLiteral("biaoshi") }));
    const auto isNumber = [](size_t column, const QString& v) {
        static const QRegularExpression plain(QStringLiteral("^(0|[1-9][0-9]{0,14})$"));
        return (column == 0 || column == 4 || column == 5) && plain.match(v).hasMatch();
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const QJsonArray cells = read.at(qsizetype(i) + 1).toArray();
        ASSERT_EQ(cells.size(), 6) << i;
        for (size_t c = 0; c < 6; ++c) {
            const Value& v = rows[i][c];
            const QJsonArray cell = cells.at(qsizetype(c)).toArray();
            if (!v || v->isEmpty()) {
                EXPECT_TRUE(cell.at(0).isNull()) << i << "," << c;
            } else if (isNumber(c, *v)) {
                EXPECT_EQ(cell.at(1).toString(), QStringLiteral("int")) << i << "," << c;
                EXPECT_EQ(cell.at(0).toInteger(), v->toLongLong()) << i << "," << c;
            } else {
                EXPECT_EQ(cell.at(1).toString(), QStringLiteral("str")) << i << "," << c;
                EXPECT_EQ(cell.at(0).toString(), *v) << i << "," << c;
            }
        }
    }
    const QJsonArray widths = book[QStringLiteral("widths")].toArray();
    EXPECT_GE(widths.at(2).toDouble(), 20.0); // the longest name, two columns for each Chinese character
    EXPECT_LE(widths.at(2).toDouble(), 60.0);
    EXPECT_GE(widths.at(0).toDouble(), 6.0);
    EXPECT_LT(widths.at(0).toDouble(), widths.at(2).toDouble());

    // Our reader takes back every value as it was stored, trimmed as every import trims.
    XlsxRecords source(path("out.xlsx"));
    const std::vector<Record> back = records(source);
    ASSERT_EQ(back.size(), rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t c = 0; c < 6; ++c)
            EXPECT_EQ(QString::fromStdString(back[i + 1].pieces[c]), rows[i][c].value_or(QString()).trimmed())
                << i << "," << c;
}

// Excel sorts the order column of our workbook as numbers: 1, 2, ..., 10, not 1, 10, 2; the import
// takes every value back exactly, numbers and text with leading zeros alike.
TEST_F(Xlsx, OrdersAreNumbersThatSortAndReadBackExactly)
{
    Rows rows;
    for (int i = 1; i <= 12; ++i)
        rows.push_back({ QString::number(i), QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')),
                         QStringLiteral("选手%1").arg(i), T("甲组"), QString::number(13 - i), T(i % 2 ? "1" : "0") });
    rows.push_back({ T("13"), T("1013"), T("零开头"), T("乙组"), T("007"), T("0") });
    inst.addRows(rows);
    ASSERT_EQ(exportContestantsXlsx(db, path("out.xlsx")).outcome, ExportResult::Outcome::Done);
    const QJsonArray sorted
        = QJsonDocument::fromJson(python("import sys, json, openpyxl\n"
                                         "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                                         "r = [[c.value for c in row] for row in ws.iter_rows(min_row=2)]\n"
                                         "print(json.dumps(sorted(x[4] for x in r if isinstance(x[4], int))))\n",
                                         { path("out.xlsx") }))
              .array();
    QJsonArray expected;
    for (int i = 1; i <= 12; ++i)
        expected << i;
    EXPECT_EQ(sorted, expected);

    const Rows stored = inst.rows();
    XlsxRecords source(path("out.xlsx"));
    const ImportResult r = importRows(db, source, true);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.error.toStdString();
    EXPECT_EQ(inst.rows(), stored);
}

// Characters XML 1.0 cannot hold (control characters, a carriage return, which a parser turns into a
// line feed, U+FFFE and U+FFFF) travel as Excel writes them, _xHHHH_, and text that merely looks like
// that form is kept apart by escaping its underscore: openpyxl loads our workbook and sees those
// forms, our reader takes back every value exactly, and the forms written by openpyxl read as the
// characters they stand for. The import itself then refuses a stored control character, naming
// the row and column, as it does from any file.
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
        { QStringLiteral("非\uFFFE字\uFFFF符"), "非_xFFFE_字_xFFFF_符" },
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
    const std::vector<Record> back = records(ours);
    ASSERT_EQ(back.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(QString::fromStdString(back[i + 1].pieces[2]), cases[i].stored) << i;
    const Rows before = inst.rows();
    const ImportResult refused = importRows(db, ours, true);
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    EXPECT_EQ(refused.line, 2);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("第3列"))) << refused.error.toStdString();
    EXPECT_EQ(inst.rows(), before);

    // The other way: openpyxl refuses these characters in a cell, so a file holds their escaped form;
    // a character beyond the 16-bit range comes as a pair.
    python("import sys, openpyxl\n"
           "from openpyxl.utils.escape import escape\n"
           "wb = openpyxl.Workbook()\n"
           "wb.active.append(['1', '1001', escape('a\\x01b\\x19c'), '_x005F_x0041_', '0', '0'])\n"
           "wb.active.append(['2', '1002', 'x_x000d__x000A_y', '_x00e9_ _x4E2D_ _xD840__xDC00_', '0', '0'])\n"
           "wb.save(sys.argv[1])\n",
           { path("escaped.xlsx") });
    XlsxRecords theirs(path("escaped.xlsx"));
    EXPECT_EQ(records(theirs),
              (std::vector<Record> { { 1,
                                       { "1", "1001",
                                         "a\x01"
                                         "b\x19"
                                         "c",
                                         "_x0041_", "0", "0" } },
                                     { 2, { "2", "1002", "x\r\ny", "é 中 𠀀", "0", "0" } } }));
}

// What cannot be written so that it reads back stops the export, naming the row and column, and an
// existing file keeps its contents; no temporary file is left.
TEST_F(Xlsx, FailedExportKeepsTheOldFile)
{
    inst.addRows(kOldRows);
    QFile old(path("old.xlsx"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    struct Case
    {
        const char* update;
        QString says;
    };
    const std::vector<Case> cases {
        // A value longer than a cell may hold.
        { "update `user` set username = printf('%.40000c', 'x') where id = '2'",
          QStringLiteral(
              "第 2 行的“username”超过 Excel 单元格能容纳的 32767 个字符，无法写入 .xlsx 文件；请导出为 .csv "
              "文件") },
        // Bytes that are not UTF-8, as another program may leave them: a lone lead byte, a surrogate.
        { "update `user` set username = cast(x'e5bca0' || x'e4b8' as text) where id = '2'",
          text::notText(2, QStringLiteral("username")) },
        { "update `user` set `group` = cast(x'eda080' as text) where id = '1'",
          text::notText(1, QStringLiteral("group")) },
    };
    for (const Case& c : cases) {
        inst.addRows({});
        ASSERT_TRUE(inst.db().exec(QStringLiteral("delete from `user`")));
        inst.addRows(kOldRows);
        ASSERT_TRUE(inst.db().exec(QString::fromUtf8(c.update))) << c.update;
        const ExportResult r = exportContestantsXlsx(db, path("old.xlsx"));
        EXPECT_EQ(r.outcome, ExportResult::Outcome::Stopped) << c.update;
        EXPECT_EQ(r.error, c.says);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old contents"));
        old.close();
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("old.xlsx") });
    }

    const ExportResult r = exportContestantsXlsx(db, tmp.filePath(QStringLiteral("no/such/folder/x.xlsx")));
    EXPECT_EQ(r.outcome, ExportResult::Outcome::OpenFailed);
}

// While the workbook is being written, no file with a name appears in the temporary folder or in the
// target's folder but the workbook itself, once complete: a process killed at any moment leaves no
// list behind. The kernel reports every name created in either folder (inotify).
TEST_F(Xlsx, ExportLeavesNoNamedTemporaryFile)
{
    Rows rows;
    for (int i = 1; i <= 3000; ++i)
        rows.push_back({ QString::number(i), QString::number(100000 + i), QStringLiteral("选手%1").arg(i), T("甲组"),
                         T("0"), T("0") });
    inst.addRows(rows);
    const QString temp = tmp.filePath(QStringLiteral("temp"));
    const QString target = tmp.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_TRUE(QDir().mkpath(target));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(temp).constData(), IN_CREATE | IN_MOVED_TO), 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(target).constData(), IN_CREATE | IN_MOVED_TO), 0);
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    ASSERT_EQ(QDir::tempPath(), QDir(temp).canonicalPath());
    const ExportResult r = exportContestantsXlsx(db, QDir(target).filePath(QStringLiteral("名单.xlsx")));
    if (oldTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
    ASSERT_EQ(r.outcome, ExportResult::Outcome::Done);
    QStringList created;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            created << QFile::decodeName(reinterpret_cast<inotify_event*>(p)->name);
    close(watch);
    EXPECT_EQ(created.join(QLatin1Char(' ')).toStdString(), "名单.xlsx");
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), QStringList());
}

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(CHOUHAO_FIXTURES "/") + QString::fromUtf8(name);
}

} // namespace

// Workbooks saved by LibreOffice Calc (and one by openpyxl) as organisers make them: each imports with
// exactly the rows expected, from the sheet the organiser sees, which the source names.
TEST_F(Xlsx, ListsAsOrganisersMakeThem)
{
    struct Case
    {
        const char* file;
        const char* sheet;
        Rows rows;
    };
    const std::vector<Case> cases {
        { "chinese_header.xlsx",
          "选手名单",
          { { T("1"), T("007"), T("张三"), T("甲组"), T("0"), T("0") },
            { T("2"), T("1002"), T("李四"), T("甲组"), T("3"), T("1") },
            { T("3"), T("1003"), T("José García"), T("乙组"), T("0"), T("0") } } },
        { "three_columns.xlsx",
          "Sheet1",
          { { T("1"), T("3001"), T("王五"), T("青年组"), T("0"), T("0") },
            { T("2"), T("3002"), T("Müller"), T("青年组"), T("0"), T("0") },
            { T("3"), T("3003"), T("Владимир"), T("少年组"), T("0"), T("0") } } },
        { "merged_group.xlsx",
          "名单",
          { { T("1"), T("101"), T("赵一"), T("甲组"), T("0"), T("0") },
            { T("2"), T("102"), T("钱二"), T("甲组"), T("0"), T("0") },
            { T("3"), T("103"), T("孙三"), T("甲组"), T("0"), T("0") },
            { T("4"), T("201"), T("李四"), T("乙组"), T("0"), T("0") },
            { T("5"), T("202"), T("周五"), T("乙组"), T("0"), T("0") } } },
        { "hidden_first.xlsx",
          "正式名单",
          { { T("1"), T("1"), T("甲"), T("一组"), T("0"), T("0") },
            { T("2"), T("2"), T("乙"), T("二组"), T("0"), T("0") } } },
    };
    for (const Case& c : cases) {
        inst.addRows({});
        const Result<std::unique_ptr<RecordSource>> source = openListFile(fixture(c.file));
        ASSERT_TRUE(source) << c.file << ": " << source.errorText().toStdString();
        EXPECT_EQ((*source)->sheetName(), QString::fromUtf8(c.sheet)) << c.file;
        const ImportResult r = importRows(db, **source, true);
        ASSERT_EQ(r.outcome, Outcome::Done) << c.file << ": " << r.error.toStdString();
        EXPECT_EQ(inst.rows(), c.rows) << c.file;
    }
}

// LibreOffice's .ods and Excel's old .xls are told by their content, whatever their name, and answered
// with the advice to save the list as .xlsx or .csv; nothing changes.
TEST_F(Xlsx, OdsAndXlsAreToldApartAndAnsweredWithAdvice)
{
    inst.addRows(kOldRows);
    const Rows before = inst.rows();
    struct Case
    {
        const char* from;
        const char* as;
        QString says;
    };
    const QString ods = QStringLiteral("这是 OpenDocument 表格（.ods");
    const QString xls = QStringLiteral("这是旧格式的 Excel 工作簿（.xls");
    const std::vector<Case> cases {
        { "chinese_header.ods", "名单.ods", ods },  { "chinese_header.ods", "名单.csv", ods },
        { "chinese_header.ods", "名单.xlsx", ods }, { "chinese_header.xls", "名单.xls", xls },
        { "chinese_header.xls", "名单.txt", xls },  { "chinese_header.xls", "名单.xlsx", xls },
    };
    for (const Case& c : cases) {
        const QString file = path(c.as);
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(fixture(c.from), file));
        for (const bool direct : { false, true }) {
            if (direct && !isExcelFile(file))
                continue;
            const QString says = direct ? XlsxRecords(file).opened().errorText() : openListFile(file).errorText();
            ASSERT_FALSE(says.isEmpty()) << c.as << " was read";
            EXPECT_TRUE(says.contains(c.says)) << c.as << ": " << says.toStdString();
            EXPECT_TRUE(says.contains(QStringLiteral("另存为"))) << says.toStdString();
            EXPECT_TRUE(says.contains(QStringLiteral(".xlsx"))) << says.toStdString();
            EXPECT_TRUE(says.contains(QStringLiteral("CSV"))) << says.toStdString();
        }
    }
    EXPECT_EQ(inst.rows(), before);
    // A comma-separated file and a workbook named otherwise are read as what they are.
    ASSERT_TRUE(QFile::copy(fixture("chinese_header.xlsx"), path("workbook.csv")));
    EXPECT_EQ((*openListFile(path("workbook.csv")))->sheetName(), QStringLiteral("选手名单"));
    EXPECT_EQ(listFileKind(fixture("import_gbk.csv")), ListFileKind::Text);
}

namespace {

// A workbook of several sheets: {name, state ("" for visible), rows}, and the active tab (or -1 for
// none given). A sheet named "chart" is a chart sheet.
struct SheetSpec
{
    QString name;
    QString state;
    QString rows;
};
QJsonObject book(const std::vector<SheetSpec>& sheets, int activeTab)
{
    QJsonObject m = workbook(sheet(QString()));
    QString list,
        rels = QStringLiteral("<?xml version=\"1.0\"?><Relationships "
                              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (size_t i = 0; i < sheets.size(); ++i) {
        const QString id = QStringLiteral("rId%1").arg(i + 1);
        const bool chart = sheets[i].name == QLatin1String("chart");
        list += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" %3 rel:id=\"%4\"/>")
                    .arg(sheets[i].name)
                    .arg(i + 1)
                    .arg(sheets[i].state.isEmpty() ? QString() : QStringLiteral("state=\"%1\"").arg(sheets[i].state),
                         id);
        rels += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                               "relationships/%2\" Target=\"sheets/s%3.xml\"/>")
                    .arg(id, chart ? QStringLiteral("chartsheet") : QStringLiteral("worksheet"))
                    .arg(i + 1);
        m[QStringLiteral("book/sheets/s%1.xml").arg(i + 1)]
            = chart ? QStringLiteral("<chartsheet/>") : sheet(sheets[i].rows);
    }
    m[QStringLiteral("book/_rels/wb.xml.rels")] = rels + QStringLiteral("</Relationships>");
    m[QStringLiteral("book/wb.xml")]
        = QStringLiteral("<?xml version=\"1.0\"?><workbook "
                         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">")
        + (activeTab < 0 ? QString()
                         : QStringLiteral("<bookViews><workbookView activeTab=\"%1\"/><workbookView activeTab=\"0\"/>"
                                          "</bookViews>")
                               .arg(activeTab))
        + QStringLiteral("<sheets>") + list + QStringLiteral("</sheets></workbook>");
    return m;
}

QString oneCell(const char* text)
{
    return QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>%1</t></is></c></row>")
        .arg(QString::fromUtf8(text));
}

} // namespace

// The sheet read is the active one when it is a visible worksheet, else the first visible worksheet;
// a hidden or very hidden sheet never.
TEST_F(Xlsx, ReadsTheSheetTheOrganiserSees)
{
    struct Case
    {
        std::vector<SheetSpec> sheets;
        int activeTab;
        const char* read; // the one cell of the sheet read, or nullptr when the workbook is refused
    };
    const std::vector<Case> cases {
        { { { "一", "", oneCell("one") }, { "二", "", oneCell("two") }, { "三", "", oneCell("three") } }, 2, "three" },
        { { { "一", "", oneCell("one") }, { "二", "", oneCell("two") } }, -1, "one" },
        { { { "一", "hidden", oneCell("one") }, { "二", "", oneCell("two") } }, -1, "two" },
        { { { "一", "veryHidden", oneCell("one") },
            { "二", "hidden", oneCell("two") },
            { "三", "", oneCell("three") } },
          0,
          "three" },
        // The active tab hidden, or a chart, or beyond the sheets: the first visible worksheet.
        { { { "一", "hidden", oneCell("one") }, { "二", "", oneCell("two") }, { "三", "hidden", oneCell("three") } },
          2,
          "two" },
        { { { "chart", "", "" }, { "一", "", oneCell("one") } }, 0, "one" },
        { { { "一", "", oneCell("one") } }, 7, "one" },
        { { { "一", "hidden", oneCell("one") }, { "二", "veryHidden", oneCell("two") } }, 0, nullptr },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        writeZip(path("book.xlsx"), book(c.sheets, c.activeTab));
        XlsxRecords source(path("book.xlsx"));
        if (const Result<void> opened = source.opened(); !opened) {
            EXPECT_EQ(c.read, nullptr) << i << ": " << opened.errorText().toStdString();
            EXPECT_TRUE(opened.errorText().contains(QStringLiteral("没有显示出来的工作表")))
                << opened.errorText().toStdString();
            continue;
        }
        ASSERT_NE(c.read, nullptr) << i;
        const std::vector<Record> all = records(source);
        ASSERT_EQ(all.size(), 1u) << i;
        EXPECT_EQ(all[0].pieces, std::vector<std::string> { c.read }) << i;
        QString name;
        for (const SheetSpec& s : c.sheets)
            if (s.rows == oneCell(c.read))
                name = s.name;
        EXPECT_EQ(source.sheetName(), name) << i;
    }
}

// A merged area gives its first cell's value to every cell of it, down and across, whether the rows
// below hold the covered cells or not; a merge whose first row is missing gives nothing.
TEST_F(Xlsx, MergedCellsGiveTheirValueToEveryCell)
{
    const QString rows = QStringLiteral(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a1</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b1</t></is>"
        "</c><c r=\"D1\" t=\"inlineStr\"><is><t>d1</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a2</t></is></c><c r=\"B2\"/><c r=\"C2\"/></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>a3</t></is></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>a5</t></is></c><c r=\"D5\"><v>5</v></c></row>"
        "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>a6</t></is></c></row>");
    const QString merges = QStringLiteral("<mergeCells count=\"3\"><mergeCell ref=\"B1:C3\"/><mergeCell ref=\"D4:D6\"/>"
                                          "<mergeCell ref=\"D1:D2\"/></mergeCells>");
    QString xml = sheet(rows);
    xml.replace(QStringLiteral("</sheetData>"), QStringLiteral("</sheetData>") + merges);
    writeZip(path("merged.xlsx"), workbook(xml));
    XlsxRecords source(path("merged.xlsx"));
    EXPECT_EQ(records(source),
              (std::vector<Record> { { 1, { "a1", "b1", "b1", "d1" } },
                                     { 2, { "a2", "b1", "b1", "d1" } },
                                     { 3, { "a3", "b1", "b1", "" } },
                                     { 5, { "a5", "", "", "5" } },
                                     { 6, { "a6", "", "", "" } } }));
}

// The import checks a sheet's rows while the rest of it is still being read. What only the rest can
// tell still counts: merged group cells (after the rows, given to every row of the list), and damage
// after the rows, which is named rather than a fault of an early row. The lists span several of the
// blocks handed over.
TEST_F(Xlsx, RowsCheckedWhileTheSheetIsReadStandForTheWholeSheet)
{
    constexpr int kRows = 60000;
    constexpr int kGroup = 1000; // rows under one merged group cell
    const auto list = [&](int wrong, const QString& after) {
        QString rows = QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>uid</t></is></c>"
                                      "<c r=\"B1\" t=\"inlineStr\"><is><t>username</t></is></c>"
                                      "<c r=\"C1\" t=\"inlineStr\"><is><t>group</t></is></c>"
                                      "<c r=\"D1\" t=\"inlineStr\"><is><t>sunxu</t></is></c></row>");
        for (int i = 1; i <= kRows; ++i) {
            const QString group = i % kGroup == 1
                ? QStringLiteral("<c r=\"C%1\" t=\"inlineStr\"><is><t>第%2组</t></is></c>")
                      .arg(i + 1)
                      .arg(i / kGroup + 1)
                : QString();
            rows += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c><c r=\"B%1\" t=\"inlineStr\"><is><t>张三"
                                   "</t></is></c>%3<c r=\"D%1\"><v>%4</v></c></row>")
                        .arg(i + 1)
                        .arg(100000 + i)
                        .arg(group)
                        .arg(i == wrong ? QStringLiteral("x") : QString::number(i % kGroup));
        }
        QString xml = sheet(rows);
        return xml.replace(QStringLiteral("</sheetData>"), QStringLiteral("</sheetData>") + after);
    };
    QString merges = QStringLiteral("<mergeCells>");
    for (int top = 2; top <= kRows + 1; top += kGroup)
        merges += QStringLiteral("<mergeCell ref=\"C%1:C%2\"/>").arg(top).arg(top + kGroup - 1);
    merges += QStringLiteral("</mergeCells>");

    writeZip(path("merged.xlsx"), workbook(list(0, merges)));
    XlsxRecords merged(path("merged.xlsx"));
    const ImportResult done = importRows(db, merged, true);
    ASSERT_EQ(done.outcome, Outcome::Done) << done.error.toStdString();
    const Rows stored = inst.rows();
    ASSERT_EQ(stored.size(), size_t(kRows));
    for (int i : { 1, 2, kGroup, kGroup + 1, kRows / 2, kRows }) {
        EXPECT_EQ(stored[size_t(i - 1)][1], Value(QString::number(100000 + i))) << i;
        EXPECT_EQ(stored[size_t(i - 1)][3], Value(QStringLiteral("第%1组").arg((i - 1) / kGroup + 1))) << i;
    }

    // An order that is no number in row 6, and the sheet's XML broken after the rows: the damage is
    // named.
    writeZip(path("broken.xlsx"), workbook(list(5, QStringLiteral("<mergeCells><mergeCell ref=\"C2:C3\"></x>"))));
    const QString error = importError(db, path("broken.xlsx"));
    EXPECT_TRUE(error.contains(QStringLiteral("的内容已损坏"))) << error.toStdString();
    EXPECT_TRUE(inst.rows() == stored);
}

// A sheet whose rows take too much room to be kept between two readings (a long shared string in
// every row) is read from the workbook again each time: every reading gives every row, with its
// number and the merged area's value, in cells with and without their place written.
TEST_F(Xlsx, RowsTooLargeToKeepAreReadAgainAlike)
{
    const QString longText(32767, QChar(u'名')); // 98,301 bytes of UTF-8
    const int count = 2800; // 275 MB of text in all
    QString rows = QStringLiteral("<row r=\"1\"><c><v>1</v></c><c t=\"s\"><v>0</v></c>"
                                  "<c r=\"C1\" t=\"inlineStr\"><is><t>合</t></is></c></row>");
    for (int i = 2; i <= count; ++i)
        rows += QStringLiteral("<row r=\"%1\"><c><v>%2</v></c><c t=\"s\"><v>0</v></c></row>")
                    .arg(i + (i > 1000 ? 5 : 0))
                    .arg(i);
    QString xml = sheet(rows);
    xml.replace(QStringLiteral("</sheetData>"),
                QStringLiteral("</sheetData><mergeCells><mergeCell ref=\"C1:C%1\"/></mergeCells>").arg(count + 5));
    writeZip(path("long.xlsx"),
             workbook(xml,
                      QStringLiteral("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                     "<si><t>%1</t></si></sst>")
                          .arg(longText)));
    const std::string expected = longText.toStdString();
    XlsxRecords source(path("long.xlsx"));
    for (int reading = 1; reading <= 2; ++reading) {
        ASSERT_TRUE(source.rewind());
        int i = 0;
        while (source.next().value_or(false)) {
            ++i;
            const auto& p = source.pieces();
            ASSERT_EQ(p.size(), 3u) << reading << ": " << i;
            EXPECT_EQ(source.line(), i + (i > 1000 ? 5 : 0)) << reading;
            EXPECT_EQ(p[0], std::to_string(i)) << reading;
            EXPECT_TRUE(p[1] == expected) << reading << ": " << i;
            EXPECT_EQ(p[2], "合") << reading << ": " << i;
        }
        EXPECT_EQ(i, count) << reading;
    }
}

// A date, a time or a fraction where an order stands is refused naming the cell; a fraction elsewhere
// is read as the sheet shows it.
TEST_F(Xlsx, DatesAndFractionsInOrdersAreRefusedNamingTheCell)
{
    inst.addRows(kOldRows);
    const Rows before = inst.rows();
    ImportResult r = importRows(db, **openListFile(fixture("date_order.xlsx")), true);
    EXPECT_NE(r.outcome, Outcome::Done);
    EXPECT_EQ(r.line, 3);
    EXPECT_TRUE(r.error.contains(QStringLiteral("单元格 D3 是日期或时间"))) << r.error.toStdString();
    EXPECT_EQ(inst.rows(), before);

    const auto row = [](int n, const char* orderCell) {
        return QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c><c r=\"B%1\" t=\"inlineStr\"><is><t>名%1</t>"
                              "</is></c><c r=\"C%1\" t=\"inlineStr\"><is><t>甲组</t></is></c>%3</row>")
            .arg(n)
            .arg(1000.5 + n)
            .arg(QString::fromUtf8(orderCell).arg(n));
    };
    const QString header = QStringLiteral(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>编号</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>姓名</t>"
        "</is></c><c r=\"C1\" t=\"inlineStr\"><is><t>组别</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>次序</t></is>"
        "</c></row>");
    struct Case
    {
        const char* cell;
        const char* says; // nullptr: imported
    };
    const std::vector<Case> cases {
        { "<c r=\"D%1\"><v>2.5</v></c>", "单元格 D3 是小数" },
        { "<c r=\"D%1\"><v>2.0</v></c>", nullptr },
        { "<c r=\"D%1\" t=\"d\"><v>2024-03-05</v></c>", "单元格 D3 是日期或时间" },
        { "<c r=\"D%1\"><v>1E+1</v></c>", "单元格 D3 是小数" },
    };
    for (const Case& c : cases) {
        writeZip(path("orders.xlsx"), workbook(sheet(header + row(2, "<c r=\"D%1\"><v>1</v></c>") + row(3, c.cell))));
        XlsxRecords source(path("orders.xlsx"));
        r = importRows(db, source, true);
        if (!c.says) {
            EXPECT_EQ(r.outcome, Outcome::Done) << c.cell << r.error.toStdString();
            EXPECT_EQ(inst.rows().at(0).at(1), T("1002.5"));
            continue;
        }
        EXPECT_NE(r.outcome, Outcome::Done) << c.cell;
        EXPECT_EQ(r.line, 3);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << r.error.toStdString();
    }
}

// Hostile workbooks small enough for every run: each is refused with a message that says why, before
// anything changes. The oversized ones are built by bench_xlsx_limits.
TEST_F(Xlsx, HostileWorkbooksAreRefusedEarly)
{
    inst.addRows(kOldRows);
    const Rows before = inst.rows();
    const auto cells = [](const QString& cell) {
        return sheet(QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>x</t>"
                                    "</is></c>%1</row>")
                         .arg(cell));
    };
    const QString full(32767, QLatin1Char('y'));
    const QString over(32768, QLatin1Char('y'));
    struct Case
    {
        const char* name;
        QJsonObject book;
        QString says; // empty: read
    };
    const std::vector<Case> cases {
        { "cell at the limit",
          workbook(cells(QStringLiteral("<c r=\"C1\" t=\"inlineStr\"><is><t>%1</t></is></c>").arg(full))),
          {} },
        { "cell over the limit",
          workbook(cells(QStringLiteral("<c r=\"C1\" t=\"inlineStr\"><is><t>%1</t></is></c>").arg(over))),
          QStringLiteral("单元格 C1 超过 32767 个字符") },
        { "shared string over the limit",
          workbook(
              cells(QStringLiteral("<c r=\"C1\" t=\"s\"><v>0</v></c>")),
              QStringLiteral("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><r><t>%1"
                             "</t></r><r><t>z</t></r></si></sst>")
                  .arg(full)),
          QStringLiteral("第 1 项超过 32767 个字符") },
        { "attribute of 2 MB",
          workbook(cells(QStringLiteral("<c r=\"C1\" s=\"%1\"><v>1</v></c>").arg(QString(2 << 20, QLatin1Char('1'))))),
          QStringLiteral("超过 1 MB") },
        { "attribute of 2 MB with '>' in it",
          workbook(cells(QStringLiteral("<c r=\"C1\" x=\"%1\"><v>1</v></c>")
                             .arg(QString(1 << 19, QLatin1Char('1')).repeated(1) + QStringLiteral("&gt;>")
                                  + QString(1 << 20, QLatin1Char('2'))))),
          QStringLiteral("超过 1 MB") },
        { "document type", workbook(QStringLiteral("<!DOCTYPE a [<!ENTITY b \"c\">]>") + cells(QString())),
          QStringLiteral("文档类型声明") },
        { "deep nesting",
          workbook(cells(QStringLiteral("<c r=\"C1\"><v>1</v>") + QStringLiteral("<x>").repeated(100)
                         + QStringLiteral("</x>").repeated(100) + QStringLiteral("</c>"))),
          QStringLiteral("嵌套超过 64 层") },
        { "more rows than a sheet holds", workbook(sheet(QStringLiteral("<row/>").repeated(1048577))),
          QStringLiteral("超过 Excel 工作表的 1048576 行") },
        { "a row beyond the last", workbook(sheet(QStringLiteral("<row r=\"1048577\"/>"))),
          QStringLiteral("超过 Excel 工作表的 1048576 行") },
        { "a sheet that inflates a thousandfold",
          workbook(sheet(QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")
                         + QStringLiteral("<row r=\"2\"/>").repeated(2 << 20))),
          QStringLiteral("压缩比远超正常的工作簿") },
    };
    for (const Case& c : cases) {
        writeZip(path("hostile.xlsx"), c.book);
        const QString error = importError(db, path("hostile.xlsx"));
        if (c.says.isEmpty())
            EXPECT_FALSE(error.contains(QStringLiteral("无法导入 Excel"))) << c.name << ": " << error.toStdString();
        else
            EXPECT_TRUE(error.contains(c.says)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(inst.rows(), before) << c.name;
    }
}
