// The import/export window and the password change window, with real widgets on a real data file.
#include "TestSupport.h"

#include "AdminTexts.h"
#include "Importform.h"
#include "setpassword.h"

#include "ProgramRefs.h"

#include "Backup.h"
#include "Passwords.h"
#include "TextCodec.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

using namespace chouhao;
using namespace chouhao::test;
using Rows = std::vector<std::vector<Value>>;
using Icon = MessageService::Icon;

namespace {

// Columns follow the table: id, uid, username, group, sunxu, biaoshi. The first row holds order 2
// and mark 1, so it counts as drawn; the second holds 0 and 0. That one drawn row is why an
// overwriting import of this list asks a second question in the tests below.
const Rows kOldRows { { T("1"), T("1001"), T("张三"), T("甲组"), T("2"), T("1") },
                      { T("2"), T("1002"), T("李四"), T("甲组"), T("0"), T("0") } };

// Looks a control up by its object name and records a test failure naming it if there is none. It
// uses EXPECT because the ASSERT macros of GoogleTest need a function that returns void; the null
// pointer is then still returned to the caller.
template <typename W> W* child(QWidget* w, const char* name)
{
    W* c = w->findChild<W*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// A window on the installation's data file as the shared connection.
template <typename Window> class WindowTest : public ::testing::Test
{
protected:
    WindowTest()
    {
        // Set before the window is created, and reset only after the window is deleted, so the
        // shared pointer refers to an open connection for as long as the window exists.
        refs().con1 = &inst.db();
        w = new Window(Services { inst.db(), Settings::installed() });
        showAsChild(w);
    }
    ~WindowTest() override
    {
        // The QPointer turns null if the window has already been destroyed, and deleting null does
        // nothing. The window has to go here, in the destructor body, because inst with its
        // database is destroyed after it.
        delete w.data();
        refs().con1 = nullptr;
    }
    template <typename W> W* get(const char* name) { return child<W>(w, name); }

    // Members are destroyed in reverse order, so the installation declared first outlives the
    // message script and the pointer.
    Installation inst;
    MessageScript messages;
    QPointer<Window> w;
};

class ImportWindow : public WindowTest<TImport>
{
protected:
    // Runs an import from the memo up to its last message box. The answers have to be scripted
    // before the call. Without the second argument the append box is cleared, so the import
    // replaces the existing list.
    void importMemo(const QString& text, bool append = false)
    {
        // The click selects the memo as the source and empties it, so it has to come before the
        // text is set; the other way round the text would be lost. It goes to the viewport because
        // that is the widget that receives the mouse in a scroll area.
        QTest::mouseClick(get<QPlainTextEdit>("mmo1")->viewport(), Qt::LeftButton);
        get<QPlainTextEdit>("mmo1")->setPlainText(text);
        get<QCheckBox>("chk1")->setChecked(append);
        get<QPushButton>("btn2")->click();
    }
    // Writes the bytes unchanged, without text mode, so line ends and encodings reach the import
    // exactly as given. The file is flushed and closed when f leaves the function, before the
    // caller uses the path.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // Members of this class are destroyed before the base destructor runs, so the temporary folder
    // is removed while the window still exists.
    QTemporaryDir tmp;
    FileDialogScript dialogs;
};

} // namespace

TEST_F(ImportWindow, StartsAsDrawn)
{
    EXPECT_EQ(w->objectName(), QStringLiteral("Import"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("导入/导出"));
    EXPECT_EQ(w->size(), QSize(532, 395));
    EXPECT_TRUE(get<QRadioButton>("rb1")->isChecked());
    EXPECT_EQ(get<QLineEdit>("edt1")->text(), QStringLiteral("*.txt/*.csv"));
    EXPECT_EQ(get<QPlainTextEdit>("mmo1")->toPlainText(),
              QStringLiteral("请注意格式!(如不清楚，可将示例数据导出或联系作者)"));
    EXPECT_FALSE(get<QCheckBox>("chk1")->isChecked());
    EXPECT_TRUE(get<QLabel>("lbl4")->text().isEmpty());
    EXPECT_TRUE(get<QLabel>("lbl3")->text().isEmpty());
    // Walks the tab order from rb1 by following the focus chain. The chain is a ring, so the loop
    // ends by counting eight named controls, not by reaching an end; controls that come after the
    // eighth are not compared.
    QStringList order;
    QWidget* x = get<QWidget>("rb1");
    for (; order.size() < 8; x = x->nextInFocusChain())
        // Inner parts of the memo and unnamed helpers of the style are no controls of the form.
        if (!x->objectName().isEmpty() && !x->objectName().startsWith(QLatin1String("qt_")))
            order << x->objectName();
    EXPECT_EQ(order.join(QLatin1Char(' ')).toStdString(), "rb1 edt1 btn1 rb2 mmo1 btn2 btn3 chk1");
}

TEST_F(ImportWindow, RefusesToStartWithoutASource)
{
    inst.addRows(kOldRows);
    auto* edt1 = get<QLineEdit>("edt1");
    // Four boxes are expected: one for the initial text, one for the empty field, one for the
    // empty memo and one for the cancelled dialog. They stay in this order in boxes(), which the
    // table below relies on.
    messages.ok(4);
    get<QPushButton>("btn2")->click(); // the initial text
    edt1->clear();
    get<QPushButton>("btn2")->click(); // an emptied field
    // A real mouse click on the radio button also empties the hint text in the memo, so the next
    // start finds no text there.
    QTest::mouseClick(get<QRadioButton>("rb2"), Qt::LeftButton);
    EXPECT_TRUE(get<QPlainTextEdit>("mmo1")->toPlainText().isEmpty());
    get<QPushButton>("btn2")->click();
    // A cancelled dialog: "open failed", the file source selected again, the field unchanged.
    dialogs.answer(QString());
    // A text unlike the initial one, so that a field reset by the cancelled dialog would be
    // noticed.
    edt1->setText(QStringLiteral("keep.csv"));
    get<QPushButton>("btn1")->click();
    ASSERT_EQ(messages.boxes().size(), 4u);
    const std::vector<std::pair<QString, Icon>> expected { { admin::text::chooseFile, Icon::Warning },
                                                           { admin::text::chooseFile, Icon::Warning },
                                                           { admin::text::memoEmpty, Icon::Warning },
                                                           { admin::text::openFailed, Icon::Error } };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages.boxes()[i].text, expected[i].first);
        EXPECT_EQ(messages.boxes()[i].icon, expected[i].second);
    }
    EXPECT_EQ(messages.boxes()[3].title, QStringLiteral("错误"));
    // rb2 was selected before the dialog was opened, so a checked rb1 shows that the button
    // switched the source even though no file was chosen.
    EXPECT_TRUE(get<QRadioButton>("rb1")->isChecked());
    EXPECT_EQ(edt1->text(), QStringLiteral("keep.csv"));
    EXPECT_EQ(dialogs.requests().at(0).filter, QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.xlsx (*.xlsx)"));
    EXPECT_EQ(inst.rows(), kOldRows);
}

TEST_F(ImportWindow, FileFieldTakesNoTypedCharacters)
{
    auto* edt1 = get<QLineEdit>("edt1");
    edt1->setCursorPosition(0);
    QTest::keyClicks(edt1, QStringLiteral("ab"));
    QTest::keyClick(edt1, Qt::Key_Backspace);
    EXPECT_EQ(edt1->text(), QStringLiteral("*.txt/*.csv"));
    QTest::keyClick(edt1, Qt::Key_Delete); // no typed character: it still edits
    EXPECT_EQ(edt1->text(), QStringLiteral(".txt/*.csv"));
}

TEST_F(ImportWindow, ClickInMemoSelectsItAndEmptiesIt)
{
    auto* mmo1 = get<QPlainTextEdit>("mmo1");
    QTest::mouseClick(mmo1->viewport(), Qt::LeftButton);
    EXPECT_TRUE(get<QRadioButton>("rb2")->isChecked());
    EXPECT_TRUE(mmo1->toPlainText().isEmpty());
    mmo1->setPlainText(QStringLiteral("pasted"));
    // rb2 is already checked at this second click, so the emptying depends on the click itself and
    // not on a change of the selected source.
    QTest::mouseClick(mmo1->viewport(), Qt::LeftButton);
    EXPECT_TRUE(mmo1->toPlainText().isEmpty());
    QTest::mouseClick(get<QRadioButton>("rb1"), Qt::LeftButton);
    // Setting the text from code is no click, so nothing empties it; importMemo depends on this.
    mmo1->setPlainText(QStringLiteral("kept"));
    EXPECT_EQ(mmo1->toPlainText(), QStringLiteral("kept"));
}

TEST_F(ImportWindow, ImportsAFileChosenInTheDialog)
{
    inst.addRows(kOldRows);
    const QString path = QStringLiteral(CHOUHAO_FIXTURES "/import_gbk.csv");
    dialogs.answer(path);
    // The button only puts the chosen path into the field. Nothing is imported until btn2 is
    // clicked.
    get<QPushButton>("btn1")->click();
    EXPECT_EQ(get<QLineEdit>("edt1")->text(), path);
    // What the import will do, then the drawn order the old list holds.
    messages.answer(MessageService::Answer::Yes, 2).ok();
    get<QPushButton>("btn2")->click();
    // Compared by its beginning because the fingerprint that follows depends on the list.
    EXPECT_TRUE(messages.last().text.startsWith(QStringLiteral("导入操作全部完成！\r\n\r\n名单指纹（SHA-256）：\r\n")));
    EXPECT_EQ(messages.last().icon, Icon::Information);
    EXPECT_TRUE(get<QLabel>("lbl4")->text().isEmpty());
    // The ids 11 and 12 come from the file, and the rows 1 and 2 are gone: without the append box
    // the import replaces the list.
    EXPECT_EQ(inst.rows(),
              (Rows { { T("11"), T("2001"), T("王五"), T("丙组"), T("0"), T("0") },
                      { T("12"), T("2002"), T("赵六"), T("丙组"), T("0"), T("0") } }));
    // Append mode with the same file adds them again after them.
    get<QCheckBox>("chk1")->setChecked(true);
    messages.answer(MessageService::Answer::Yes).ok();
    // One Yes is enough this time, as the rows now in the table have order 0 and no drawn order is
    // at stake. Two rows plus the same two rows give four, so ids that are already in the table do
    // not stop an append.
    get<QPushButton>("btn2")->click();
    EXPECT_EQ(inst.rows().size(), 4u);
}

// Both dialogs offer Excel workbooks; the suffix of the chosen name decides how the file is read and written.
TEST_F(ImportWindow, ExcelWorkbookOutAndBackIn)
{
    inst.addRows(kOldRows);
    const QString book = tmp.filePath(QStringLiteral("名单.xlsx"));
    dialogs.answer(book);
    messages.ok();
    get<QPushButton>("btn3")->click();
    EXPECT_TRUE(messages.last().text.startsWith(QStringLiteral("恭喜！导出文件成功!")));
    QFile f(book);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An .xlsx workbook is a ZIP archive, and those start with the letters PK. This tells a real
    // workbook from CSV text saved under that suffix.
    EXPECT_EQ(f.read(2), QByteArray("PK"));

    dialogs.answer(book);
    get<QPushButton>("btn1")->click();
    EXPECT_EQ(dialogs.requests().back().filter, QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.xlsx (*.xlsx)"));
    // The table still holds the drawn order of the first row, so there are two questions before
    // the final message.
    messages.answer(MessageService::Answer::Yes, 2).ok();
    get<QPushButton>("btn2")->click();
    EXPECT_TRUE(
        messages.last().text.startsWith(admin::text::importDone + QStringLiteral("\r\n\r\n名单指纹（SHA-256）：\r\n")));
    EXPECT_TRUE(get<QLabel>("lbl4")->text().isEmpty());
    const Rows twice = kOldRows; // read back as written
    // Order 2 and mark 1 of the first row survive the way through the workbook, so an exported
    // list can be imported again without losing drawn orders.
    EXPECT_EQ(inst.rows(), twice);

    // A file that is no workbook goes to the general error report and changes nothing.
    get<QLineEdit>("edt1")->setText(file(QStringLiteral("list.xlsx"), "1,2,3,4,5,6\r\n"));
    // The content would be a valid six-column CSV line, but the suffix selects the workbook
    // reader, which refuses it. No question is scripted because the file is read before anything
    // is asked.
    messages.ok();
    get<QPushButton>("btn2")->click();
    EXPECT_EQ(messages.last().title, QStringLiteral("抽号"));
    EXPECT_TRUE(messages.last().text.contains(QStringLiteral("这不是 .xlsx 格式的 Excel 工作簿")))
        << messages.last().text.toStdString();
    EXPECT_EQ(inst.rows(), twice);
    // The buttons are disabled during an import, so they have to come back after a failed one too.
    EXPECT_TRUE(get<QPushButton>("btn2")->isEnabled());
}

TEST_F(ImportWindow, MemoWithUtf8TextAndHeader)
{
    // The table is empty, so there is no drawn order to clear and one Yes is enough.
    messages.answer(MessageService::Answer::Yes).ok();
    // One text covers several rules: the header line is not counted as a player, blanks around a
    // field are cut (" 1 " becomes "1"), the empty line is skipped, and the quotes are removed
    // while the blank inside "李 四" stays.
    importMemo(QStringLiteral(
        "id,uid,username,group,sunxu,biaoshi\n 1 , 1001 , 张三 , 甲组 ,0,0\n\n2,1002,\"李 四\",甲组,0,0\n"));
    EXPECT_TRUE(
        messages.last().text.startsWith(admin::text::importDone + QStringLiteral("\r\n\r\n名单指纹（SHA-256）：\r\n")));
    EXPECT_EQ(inst.rows(),
              (Rows { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") },
                      { T("2"), T("1002"), T("李 四"), T("甲组"), T("0"), T("0") } }));
}

// Both modes have to refuse a bad list as a whole. The first two texts fail on the number of
// columns; the third starts with a good line and fails on its second.
TEST_F(ImportWindow, ColumnCheckAndFailedLineChangeNothing)
{
    inst.addRows(kOldRows);
    for (const bool append : { false, true }) {
        // Empties the recorded boxes so that the indexes 0 to 2 belong to the current round.
        messages.clear();
        // The whole list is checked first: no question is asked about a list that is refused.
        messages.ok(3);
        importMemo(QStringLiteral("1,2,3\n"), append);
        // Nothing but empty lines counts as a list without the needed columns and gets the same
        // message as three columns.
        importMemo(QStringLiteral("\n\n"), append);
        importMemo(QStringLiteral("7,1,a,g,0,0\n8,1,b\n"), append);
        const std::vector<MessageService::Box>& boxes = messages.boxes();
        ASSERT_EQ(boxes.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(
                boxes[size_t(i)].text,
                admin::text::columnCount
                    + QStringLiteral("\r\n\r\n选手表依次有这几列：序号、选手编号、选手姓名、组别、次序、标识。\r\n"
                                     "第一行也可以写列名（顺序不限，有编号、姓名、组别三列即可），"
                                     "点击“保存导入模板”可得到一个示例文件。"));
            EXPECT_EQ(boxes[size_t(i)].title, QStringLiteral("中止"));
            EXPECT_EQ(boxes[size_t(i)].icon, Icon::Error);
        }
        EXPECT_EQ(boxes[2].text,
                  QStringLiteral("更新数据库失败,请检查数据库!\r\n错误信息:该行有 3 项数据，而数据表有 6 列\r\n"
                                 "出错的行：第2行，本次导入未写入任何数据。"));
        EXPECT_EQ(boxes[2].title, QStringLiteral("提示"));
        EXPECT_EQ(get<QLabel>("lbl4")->text(), QStringLiteral("操作：导入失败，数据没有任何改变。"));
        EXPECT_EQ(inst.rows(), kOldRows);
    }
}

TEST_F(ImportWindow, UnreadableFileGoesToTheGeneralReport)
{
    inst.addRows(kOldRows);
    // The path lies in the temporary folder but no file was created there, so opening it for
    // reading fails.
    get<QLineEdit>("edt1")->setText(tmp.filePath(QStringLiteral("missing.csv")));
    messages.ok();
    get<QPushButton>("btn2")->click();
    EXPECT_EQ(messages.last().title, QStringLiteral("抽号"));
    EXPECT_TRUE(messages.last().text.contains(QStringLiteral("missing.csv")));
    EXPECT_EQ(get<QLabel>("lbl4")->text(), admin::text::importFailed);
    EXPECT_EQ(inst.rows(), kOldRows);
}

TEST_F(ImportWindow, KeepsPaintingUntilTheImportIsCommitted)
{
    inst.addRows(kOldRows);
    // Another reader holds the file, so the import's commit waits for it (up to the busy timeout).
    // Only the window's own event loop, running while the import works, can let the reader go.
    Database reader;
    ASSERT_TRUE(reader.open(inst.dataFile(), Installation::kKey));
    // In SQLite a plain BEGIN takes no lock yet. It is the query opened next that makes this
    // connection hold the file, and the transaction keeps that hold until COMMIT.
    ASSERT_TRUE(reader.exec(QStringLiteral("BEGIN")));
    Query q;
    ASSERT_TRUE(q.open(reader, QStringLiteral("select count(*) from `user`")));
    QStringList seen;
    QTimer poll;
    // Short enough to catch label texts that are shown only for a moment.
    poll.setInterval(2);
    // Runs inside the click on btn2, whenever the window handles its events. If the import blocked
    // the event loop, this would not run, the reader would keep its hold and the commit could not
    // go through.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString text = get<QLabel>("lbl4")->text();
        // Notes a text only when it differs from the last one, so the list shows the sequence of
        // states and not one entry per tick.
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
        // The label can show the finishing text for several ticks. The check for an open
        // transaction keeps a later tick from sending a second COMMIT, which would fail.
        if (text == admin::text::finishing && reader.inTransaction()) {
            EXPECT_TRUE(reader.exec(QStringLiteral("COMMIT")));
        }
    });
    poll.start();
    messages.answer(MessageService::Answer::Yes, 2); // what it will do; the old list holds drawn orders
    messages.ok();
    importMemo(QStringLiteral("7,1,a,g,0,0\n8,1,b,g,0,0\n"));
    poll.stop();
    EXPECT_TRUE(messages.last().text.startsWith(admin::text::importDone));
    EXPECT_TRUE(seen.contains(admin::text::finishing)) << seen.join(QLatin1Char('|')).toStdString();
    // Shows that the timer really released the reader while the import was waiting.
    EXPECT_FALSE(reader.inTransaction());
    EXPECT_EQ(inst.rows().size(), 2u);
    EXPECT_TRUE(get<QLabel>("lbl4")->text().isEmpty());
}

// Import and export both need the table's columns or rows first, so both stop with the same text.
// The memo line has six fields, so the column count cannot be the cause.
TEST_F(ImportWindow, MissingTableGivesTheQueryFailureText)
{
    ASSERT_TRUE(inst.db().exec(QStringLiteral("DROP TABLE `user`")));
    messages.ok(2);
    importMemo(QStringLiteral("1,2,3,4,5,6\n"));
    get<QPushButton>("btn3")->click();
    ASSERT_EQ(messages.boxes().size(), 2u);
    for (const auto& box : messages.boxes()) {
        EXPECT_EQ(box.text, QStringLiteral("查询数据库失败,请检查数据库!\r\n错误信息:no such table: user"));
        EXPECT_EQ(box.title, QStringLiteral("提示"));
        EXPECT_EQ(box.icon, Icon::Warning);
    }
    // The export fails at its query, before it asks for a file name.
    EXPECT_TRUE(dialogs.requests().empty());
}

TEST_F(ImportWindow, CannotCloseWhileImporting)
{
    // Both start as true, the value that fails below, so the test also fails if the timer's
    // function does not run at all.
    bool enabledDuring = true;
    bool closed = true;
    // Runs at the first repaint of the import.
    QTimer::singleShot(0, w, [&] {
        enabledDuring = get<QPushButton>("btn2")->isEnabled() || get<QPushButton>("btn3")->isEnabled();
        closed = w->close();
    });
    messages.answer(MessageService::Answer::Yes).ok();
    importMemo(QStringLiteral("1,1001,张三,甲组,0,0\n"));
    EXPECT_FALSE(enabledDuring);
    EXPECT_FALSE(closed);
    // Has to stop the test here: had the window been closed and deleted, the pointer would be null
    // and the next line would use it.
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(get<QPushButton>("btn2")->isEnabled());
    EXPECT_EQ(inst.rows().size(), 1u);
}

TEST_F(ImportWindow, ExportAsksForAFileAndWritesIt)
{
    // An empty table: a warning and no dialog.
    messages.ok();
    // The table is checked before the dialog opens, so nobody picks a file name for an export that
    // has no rows.
    get<QPushButton>("btn3")->click();
    EXPECT_EQ(messages.last().text, QStringLiteral("表没有数据或当前查询没有记录！"));
    EXPECT_EQ(messages.last().title, QStringLiteral("中止"));
    EXPECT_TRUE(dialogs.requests().empty());

    inst.addRows(kOldRows);
    dialogs.answer(QString()); // cancelled: no message
    get<QPushButton>("btn3")->click();
    EXPECT_EQ(dialogs.requests().back().filter,
              QStringLiteral("*.csv (*.csv);;*.txt (*.txt);;*.xlsx (*.xlsx);;*.* (*.*)"));
    EXPECT_EQ(dialogs.requests().back().defaultSuffix, QStringLiteral("csv"));

    // An existing file: the question first; No keeps it as it was.
    const QString path = file(QStringLiteral("out.csv"), "old\r\n");
    dialogs.answer(path);
    messages.answer(MessageService::Answer::No);
    get<QPushButton>("btn3")->click();
    EXPECT_EQ(messages.last().text, QDir::toNativeSeparators(path) + QStringLiteral(" 已存在。\r\n要替换它吗？"));
    EXPECT_EQ(messages.last().title, QStringLiteral("确认另存为"));
    EXPECT_EQ(messages.last().buttons, MessageService::Buttons::YesNo);
    // The second of the Yes and No buttons is No, so simply confirming the box keeps the existing
    // file.
    EXPECT_EQ(messages.last().defaultButton, 2);
    {
        // The inner block closes this file again before the export below replaces it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old\r\n"));
    }
    // Yes replaces it.
    dialogs.answer(path);
    messages.answer(MessageService::Answer::Yes).ok();
    get<QPushButton>("btn3")->click();
    // The text of the export's success, then where the file went and how many rows it holds.
    EXPECT_EQ(messages.last().text,
              QStringLiteral("恭喜！导出文件成功!\r\n文件：") + QDir::toNativeSeparators(path)
                  + QStringLiteral("\r\n共 2 行选手数据"));
    EXPECT_EQ(messages.last().icon, Icon::Information);
    EXPECT_TRUE(get<QLabel>("lbl3")->text().isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The CSV export is written in GBK with \r\n line ends and the column names as its header. A
    // Chinese character takes two bytes there, so 张三 is the four bytes \xD5\xC5\xC8\xFD.
    EXPECT_EQ(f.readAll(),
              QByteArray("id,uid,username,group,sunxu,biaoshi\r\n1,1001,\xD5\xC5\xC8\xFD,\xBC\xD7\xD7\xE9,2,1\r\n"
                         "2,1002,\xC0\xEE\xCB\xC4,\xBC\xD7\xD7\xE9,0,0\r\n"));

    // The data file and the settings file in use are refused, however they are spelled, and stay as they were.
    const auto contents = [](const QString& name) {
        QFile f(name);
        // The marker makes a file that was deleted or cannot be opened differ from the bytes read
        // earlier, where an empty result could pass for an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const QByteArray data = contents(inst.dataFile());
    const QByteArray settings = contents(inst.settingsFile());
    // The third name leads out of the folder and back into it, so it is the data file spelled
    // differently; comparing the plain strings would miss it. All three exist, yet only one OK is
    // scripted per name: the refusal comes before the question about replacing.
    for (const QString& target :
         { inst.dataFile(), inst.settingsFile(),
           inst.dir() + QStringLiteral("/../") + QFileInfo(inst.dir()).fileName() + QStringLiteral("/data.mdb") }) {
        dialogs.answer(target);
        messages.ok();
        get<QPushButton>("btn3")->click();
        EXPECT_TRUE(messages.last().text.startsWith(QStringLiteral("不能导出到程序正在使用的文件：")))
            << messages.last().text.toStdString();
        EXPECT_EQ(messages.last().icon, Icon::Warning);
    }
    // The bytes are compared as well as the message, since a file could be emptied by opening it
    // for writing even if the export then stopped.
    EXPECT_EQ(contents(inst.dataFile()), data);
    EXPECT_EQ(contents(inst.settingsFile()), settings);

    // A name that cannot be a file: the save fails.
    dialogs.answer(tmp.path());
    // The target is an existing folder. It brings no question about replacing, and opening it for
    // writing fails.
    messages.ok();
    get<QPushButton>("btn3")->click();
    EXPECT_EQ(messages.last().text, QStringLiteral("保存文件失败!请检查是否有读写权限"));
    EXPECT_EQ(messages.last().title, QStringLiteral("提示"));
}

namespace {

class SetPassWindow : public WindowTest<Tsetpass>
{
protected:
    // Fills the three fields and confirms. The fields keep their texts afterwards, so a test can
    // click btn1 again to repeat the attempt.
    void attempt(const QString& oldPw, const QString& newPw, const QString& confirm)
    {
        get<QLineEdit>("edt1")->setText(oldPw);
        get<QLineEdit>("edt2")->setText(newPw);
        get<QLineEdit>("edt3")->setText(confirm);
        get<QPushButton>("btn1")->click();
    }
    // Asks the stored hashes directly instead of the window. It is true if at least one row of the
    // table matches, and a failed query counts as not accepted.
    bool accepts(const QString& typed) { return passwords::anyRowAccepts(inst.db(), typed).value_or(false); }
    const QString initial = QString::fromLatin1(Installation::kPassword);
};

} // namespace

TEST_F(SetPassWindow, StartsAsDrawn)
{
    EXPECT_EQ(w->objectName(), QStringLiteral("setpass"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("修改密码"));
    EXPECT_EQ(w->size(), QSize(400, 237));
    for (const char* name : { "edt1", "edt2", "edt3" })
        EXPECT_EQ(get<QLineEdit>(name)->echoMode(), QLineEdit::Password) << name;
}

TEST_F(SetPassWindow, RefusedAttemptsWriteNothing)
{
    // The cases also fix the order of the checks. With three empty fields the old password is
    // reported first; in the second case the new one is empty and also differs from its
    // confirmation, and the emptiness wins. "Abc" against "abc" shows that case counts.
    const std::vector<std::tuple<QString, QString, QString, QString>> cases {
        { "", "", "", admin::text::oldEmpty },
        { "x", "", "y", admin::text::newEmpty },
        { initial, "Abc", "abc", admin::text::newDiffer },
        { "wrong", "a", "a", admin::text::oldWrong },
    };
    for (const auto& [oldPw, newPw, confirm, text] : cases) {
        messages.clear();
        messages.ok();
        attempt(oldPw, newPw, confirm);
        ASSERT_EQ(messages.boxes().size(), 1u) << text.toStdString();
        EXPECT_EQ(messages.last().text, text);
        EXPECT_EQ(messages.last().title, QStringLiteral("提示"));
        EXPECT_EQ(messages.last().icon, Icon::Warning);
        EXPECT_EQ(messages.last().defaultButton, 2);
        // The old password still works after a refusal, so nothing was written.
        EXPECT_TRUE(accepts(initial));
    }
}

TEST_F(SetPassWindow, NewPasswordIsStoredAsTyped)
{
    messages.ok(3);
    attempt(initial, initial, initial); // the same password is accepted
    EXPECT_EQ(messages.last().text, QStringLiteral("修改成功!下次请以新密码登录！"));
    EXPECT_EQ(messages.last().icon, Icon::Information);
    EXPECT_EQ(messages.last().defaultButton, 2);

    // Blanks at both ends, leading zeros and an apostrophe would not survive trimming, a
    // conversion to a number or SQL put together from text.
    const QString typed = QStringLiteral(" 007 o'Neil ");
    attempt(initial, typed, typed);
    EXPECT_EQ(messages.last().text, admin::text::passwordChanged);
    EXPECT_TRUE(accepts(typed));
    EXPECT_FALSE(accepts(initial));
    // The same text without the outer blanks is refused, so they are part of the password.
    EXPECT_FALSE(accepts(QStringLiteral("007 o'Neil")));
    EXPECT_EQ(get<QLineEdit>("edt2")->text(), typed); // the fields keep their texts
    // Again with the old password: it no longer matches.
    get<QPushButton>("btn1")->click();
    EXPECT_EQ(messages.last().text, admin::text::oldWrong);
}

// The check of the old password accepts a match in any row, but the change is written to the row
// with id 1. "other" belongs to row 2, passes the check, and still works afterwards, while the
// initial password of row 1 is replaced.
TEST_F(SetPassWindow, OnlyRowOneChanges)
{
    Query q;
    ASSERT_TRUE(
        q.exec(inst.db(), QStringLiteral("insert into `password` values (2, ?)"), { passwords::hash("other") }));
    messages.ok();
    attempt(QStringLiteral("other"), QStringLiteral("new"), QStringLiteral("new"));
    EXPECT_EQ(messages.last().text, admin::text::passwordChanged);
    EXPECT_TRUE(accepts(QStringLiteral("new")));
    EXPECT_TRUE(accepts(QStringLiteral("other")));
    EXPECT_FALSE(accepts(initial));
}

TEST_F(SetPassWindow, MissingRowOneIsReported)
{
    Query q;
    // The row keeps its hash under id 2, so the old password is still recognised but the update
    // finds no row with id 1. That has to be reported as an error, not as a success that changed
    // nothing.
    ASSERT_TRUE(q.exec(inst.db(), QStringLiteral("update `password` set id = 2")));
    messages.ok();
    attempt(initial, QStringLiteral("new"), QStringLiteral("new"));
    EXPECT_EQ(messages.last().text, admin::text::passwordRowMissing);
    EXPECT_EQ(messages.last().icon, Icon::Error);
    EXPECT_TRUE(accepts(initial));
    EXPECT_FALSE(accepts(QStringLiteral("new")));
}

namespace {

QStringList backupCopies(const Installation& inst)
{
    // A folder that does not exist yet gives an empty list, so this also works before the first
    // copy is made.
    return QDir(backup::folderFor(inst.dataFile())).entryList({ QStringLiteral("data-*.mdb") }, QDir::Files);
}

} // namespace

// The boxes are not cleared between the steps, so their number grows: 1 after the first No, 3
// after Yes and No, 5 after the two refusals. The copy of the data file may appear only after the
// last question is answered with Yes.
TEST_F(ImportWindow, ShowsWhatItWillDoBeforeAnyQuestionOrCopy)
{
    inst.addRows(kOldRows); // one drawn order
    const QString list = QStringLiteral("编号,姓名,组别,次序\n1,a,乙组,0\n2,b,甲组,1\n3,c,乙组,0\n");
    const QString table
        = QStringLiteral("覆盖导入：删除选手表中现有的全部数据，将导入 3 行，2 个组别，其中 1 行已带有顺序。\r\n"
                         "第一行是表头，按列名读取：选手编号、选手姓名、组别、次序；名单没有的序号、标识由程序填写"
                         "（序号按行编号，次序和标识为 0）。\r\n\r\n"
                         "  组别“乙组”：2 行\r\n"
                         "  组别“甲组”：1 行，其中 1 行已带有顺序\r\n\r\n是否开始导入？");
    // No to what it will do: nothing asked after it, nothing copied, nothing changed.
    messages.answer(MessageService::Answer::No);
    importMemo(list);
    ASSERT_EQ(messages.boxes().size(), 1u);
    EXPECT_EQ(messages.boxes()[0].text, table);
    EXPECT_EQ(messages.boxes()[0].title, QStringLiteral("导入确认"));
    EXPECT_EQ(messages.boxes()[0].buttons, MessageService::Buttons::YesNo);
    EXPECT_EQ(messages.boxes()[0].defaultButton, 2);
    // Yes to it, No to clearing the drawn order: still no copy.
    messages.answer(MessageService::Answer::Yes).answer(MessageService::Answer::No);
    importMemo(list);
    ASSERT_EQ(messages.boxes().size(), 3u);
    // The count is 1 because only the first of the old rows has an order other than 0.
    EXPECT_TRUE(messages.boxes()[2].text.startsWith(QStringLiteral("选手表中已有 1 个已抽取的顺序")));
    EXPECT_EQ(inst.rows(), kOldRows);
    EXPECT_TRUE(backupCopies(inst).isEmpty());
    // A picture is refused before any question; a list that breaks a rule too.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + QByteArray(64, '\1');
    get<QLineEdit>("edt1")->setText(file(QStringLiteral("photo.png"), png));
    // importMemo left the memo selected as the source, so the file has to be selected again or the
    // picture would not be read.
    QTest::mouseClick(get<QRadioButton>("rb1"), Qt::LeftButton);
    messages.ok(2);
    get<QPushButton>("btn2")->click();
    EXPECT_TRUE(messages.last().text.contains(QStringLiteral("是一张图片（PNG），不是选手名单")))
        << messages.last().text.toStdString();
    importMemo(QStringLiteral("1,1,a,g,2,1\n2,2,b,g,2,1\n"));
    EXPECT_EQ(messages.last().text,
              admin::text::listRefused(admin::text::orderTwice(QStringLiteral("g"), QStringLiteral("2"), 1, 2)));
    EXPECT_EQ(messages.boxes().size(), 5u);
    EXPECT_EQ(inst.rows(), kOldRows);
    EXPECT_TRUE(backupCopies(inst).isEmpty());
    // Yes and Yes: the copy is made, then the list goes in.
    messages.answer(MessageService::Answer::Yes, 2).ok();
    importMemo(list);
    EXPECT_TRUE(messages.last().text.startsWith(admin::text::importDone));
    EXPECT_EQ(inst.rows().size(), 3u);
    // Exactly one copy: the attempts that were declined or refused before it left none behind.
    EXPECT_EQ(backupCopies(inst).size(), 1);
}

TEST_F(ImportWindow, TemplateReadsBackThroughTheImport)
{
    // The second round overwrites the row of the first. That row has order 0, so one Yes is enough
    // in both rounds, and a single row at the end of each shows that nothing was appended.
    for (const QString& name : { QStringLiteral("模板.xlsx"), QStringLiteral("模板.csv") }) {
        SCOPED_TRACE(name.toStdString());
        const QString path = tmp.filePath(name);
        dialogs.answer(path);
        messages.ok();
        get<QPushButton>("btn4")->click();
        EXPECT_EQ(dialogs.requests().back().filter, QStringLiteral("*.xlsx (*.xlsx);;*.csv (*.csv)"));
        EXPECT_TRUE(messages.last().text.startsWith(QStringLiteral("导入模板已保存：")))
            << messages.last().text.toStdString();
        // The CSV can be compared byte by byte, in GBK and with Chinese column names. The workbook
        // is checked by reading it back.
        if (name.endsWith(QLatin1String(".csv"))) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(),
                      admin::utf8ToGbk("序号,选手编号,选手姓名,组别,次序,标识\r\n1,1001,张三,甲组,0,0\r\n"));
        }
        get<QLineEdit>("edt1")->setText(path);
        messages.answer(MessageService::Answer::Yes).ok();
        get<QPushButton>("btn2")->click();
        // The last box reports the finished import, so the one before it is the confirmation,
        // which lists the columns recognised from the header.
        EXPECT_TRUE(messages.boxes()[messages.boxes().size() - 2].text.contains(
            QStringLiteral("第一行是表头，按列名读取：序号、选手编号、选手姓名、组别、次序、标识。")))
            << messages.boxes()[messages.boxes().size() - 2].text.toStdString();
        EXPECT_TRUE(messages.last().text.startsWith(admin::text::importDone)) << messages.last().text.toStdString();
        EXPECT_EQ(inst.rows(), (Rows { { T("1"), T("1001"), T("张三"), T("甲组"), T("0"), T("0") } }));
    }
}
