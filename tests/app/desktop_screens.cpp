// The program in one of its states, for a screenshot by eye, not a test run by ctest:
//   desktop_screens notice|drawing|filedialog|bigscreen|screen-before|screen-roll|screen-after|record|
//   management|sheet|confirm-input|sheet-commit [OUT.pdf]   (under a virtual X server with a window
//   manager; scripts/desktop_screens.sh takes the pictures; sheet-commit writes OUT-commit.pdf)
//   desktop_screens import FILE.png   takes its own picture of the screen when a large import reaches
//   the step that builds the indexes, and then goes on.
// It logs in on a temporary installation and stays open until it is closed.
#include "TestSupport.h"

#include "Commitment.h"
#include "Desktop.h"
#include "FileDialogService.h"
#include "FormMain_F.h"
#include "Importform.h"
#include "ProgramRefs.h"
#include "Settings.h"
#include "bigscreen.h"
#include "login_F.h"
#include "sart1.h"
#include "sheet.h"

#include <QComboBox>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;

// The first argument names the state. The body builds an installation, logs in through the main
// window, brings up that state's windows by calling their slots directly, and then stays in the
// event loop at its end. Steps that block, or that need a window already on screen, are queued on
// timers, so they run only once that loop has started.
TEST(Screens, Desktop)
{
    const QString state = QCoreApplication::arguments().value(1);
    Installation inst;
    // This address is far longer than an ordinary one, so the notice is pictured with text that
    // strains its layout. The password written beside it is the one typed into the login window
    // below.
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey,
                                QStringLiteral("organising-committee.of.the.provincial.youth.music.competition@"
                                               "culture-and-arts-department.example.gov.cn"),
                                QString::fromLatin1(Installation::kPassword)));
    ASSERT_TRUE(
        Settings(inst.settingsFile())
            .setValue(QStringLiteral("contest"), QStringLiteral("title"), QStringLiteral("第五届青少年钢琴比赛")));
    // Twenty names. The first group indexes them by i - 1, so at least twelve are needed; the
    // group of forty goes round the list twice, and its second half gets a suffix to keep the
    // names distinct.
    const QStringList names
        = QStringLiteral("黎宇轩 王诗涵 陈子墨 张欣怡 刘浩然 杨雨桐 赵一鸣 黄思琪 周梓涵 吴俊熙 徐若曦 孙嘉豪 "
                         "胡可馨 朱睿泽 高语嫣 林天佑 何梦瑶 郭子轩 马晨阳 罗佳怡")
              .split(QLatin1Char(' '));
    // A group of twelve whose only free order is 10.
    std::vector<std::vector<Value>> rows;
    // Contestants 10 and 12 are left undrawn and 11 holds order 12, so the taken orders are 1 to 9
    // and 12. The number is padded to two digits: 3 becomes 202603, and 10 becomes the 202610
    // typed further down.
    for (int i = 1; i <= 12; ++i) {
        const QString n = QString::number(i);
        const bool free = i == 10 || i == 12;
        rows.push_back({ n, QStringLiteral("2026%1").arg(i, 2, 10, QLatin1Char('0')), names.at(i - 1),
                         QStringLiteral("少儿钢琴A组"),
                         free ? QStringLiteral("0") : (i == 11 ? QStringLiteral("12") : n),
                         free ? QStringLiteral("0") : QStringLiteral("1") });
    }
    // A group of forty, all drawn, for its running-order sheet.
    for (int i = 1; i <= 40; ++i)
        rows.push_back({ QString::number(100 + i), QStringLiteral("3%1").arg(i, 3, 10, QLatin1Char('0')),
                         names.at(i % names.size()) + (i > 20 ? QStringLiteral("乙") : QString()),
                         QStringLiteral("青年组"), QString::number((i * 7) % 40 + 1), QStringLiteral("1") });
    // In the group of forty, (i * 7) % 40 + 1 gives each order from 1 to 40 exactly once, because
    // 7 and 40 share no factor: contestant 1 gets 8 and contestant 40 gets 1.
    inst.addRows(rows);
    // The rows go in through the fixture's connection, which is closed before the main window
    // exists. From here on the store is reached through refs().con1.
    inst.db().close();
    // The background picture the build puts beside the program.
    QFile::copy(QStringLiteral(CHOUHAO_BIN "/bg.jpg"), inst.dir() + QStringLiteral("/bg.jpg"));
    prepareDesktop();

    TFormMain win;
    win.show();
    win.loginWindow()
        ->findChild<QLineEdit*>(QStringLiteral("edt1"))
        ->setText(QString::fromLatin1(Installation::kPassword));
    win.loginWindow()->tClick();

    // Boxes are answered from this script from now on. An answer has to be queued before the step
    // that asks for it, and a state that wants the real box on screen must reset the handler
    // first.
    MessageScript msgs;
    // A draw window showing contestant 202610, its draw confirmed once asked.
    const auto openDesk = [&win, &msgs]() -> Tsart* {
        win.N4Click();
        // Gives null when no draw window came up, so callers check the result before using it.
        auto* desk = qobject_cast<Tsart*>(refs().drawWindow.data());
        if (desk) {
            desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("202610"));
            desk->btn1Click();
            // Nothing asks yet: this Yes waits for the confirmation that the caller's first
            // dbgrd1DblClick brings up. Each further draw needs an answer of its own.
            msgs.answer(MessageService::Answer::Yes);
        }
        return desk;
    };
    // A state that matches no branch leaves just the logged-in main window on screen.
    if (state == QLatin1String("notice")) {
        win.N3Click();
    } else if (state == QLatin1String("drawing")) {
        Tsart* desk = openDesk();
        ASSERT_NE(desk, nullptr);
        desk->dbgrd1DblClick();
    } else if (state == QLatin1String("confirm-input")) {
        // The real confirmation under an open commitment, with digits typed into its field.
        ASSERT_TRUE(refs().con1 && fair::commit(*refs().con1));
        // The steps of openDesk are repeated here without its queued Yes, since this state must
        // show the question and not have it answered.
        win.N4Click();
        auto* desk = qobject_cast<Tsart*>(refs().drawWindow.data());
        ASSERT_NE(desk, nullptr);
        desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("202610"));
        desk->btn1Click();
        // With the script's handler gone the confirmation appears as a real modal box. It holds up
        // its caller until it is closed, so the double click runs from a timer and the later timer
        // types the digits while the box is open.
        MessageService::setHandler({});
        QTimer::singleShot(300, desk, [desk] { desk->dbgrd1DblClick(); });
        QTimer::singleShot(1500, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                if (auto* field = box->findChild<QLineEdit*>(QStringLiteral("field")))
                    field->setText(QStringLiteral("2718"));
        });
    } else if (state == QLatin1String("bigscreen")) {
        win.N7Click();
        win.bigScreen()->showFullScreenOn(QGuiApplication::primaryScreen());
        Tsart* desk = openDesk();
        ASSERT_NE(desk, nullptr);
        // Delayed so that the full-screen window is up before the draw starts.
        QTimer::singleShot(500, desk, [desk] { desk->dbgrd1DblClick(); });
    } else if (state.startsWith(QLatin1String("screen-"))) {
        win.N7Click();
        TBigScreen* screen = win.bigScreen();
        screen->showFullScreenOn(QGuiApplication::primaryScreen());
        // The screen-before state ends here, with the big screen up and nothing drawn.
        if (state != QLatin1String("screen-before")) {
            // Two draws before, so the list of orders with names shows; mid-roll the clock stands still.
            Tsart* desk = openDesk();
            ASSERT_NE(desk, nullptr);
            QTimer::singleShot(300, desk, [desk, screen, state, &msgs] {
                desk->dbgrd1DblClick();
                desk->btn3Click();
                // 202612 is the other undrawn contestant of the group, so the second draw has
                // someone to draw.
                desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("202612"));
                desk->btn1Click();
                // The constant clock is set after the first draw and before the double click that
                // starts the second, so only the second is held in its roll.
                if (state == QLatin1String("screen-roll"))
                    screen->setAnimationClock([] { return qint64(1000); });
                // The Yes queued by openDesk went to the first draw.
                msgs.answer(MessageService::Answer::Yes);
                desk->dbgrd1DblClick();
            });
        }
    } else if (state == QLatin1String("record") || state == QLatin1String("management")) {
        Tsart* desk = openDesk();
        ASSERT_NE(desk, nullptr);
        desk->dbgrd1DblClick();
        desk->btn3Click();
        desk->setManagementMode(true);
        desk->findChild<QLineEdit*>(QStringLiteral("edt2"))->setText(QStringLiteral("少儿钢琴A组"));
        if (state == QLatin1String("record")) {
            // Queued ahead of the group draw: a Yes for its question and an OK for the box after
            // it. With 202610 already drawn, 202612 is the only contestant left in the group.
            msgs.answer(MessageService::Answer::Yes).ok();
            desk->drawRemainingOfGroup();
            desk->openRecordWindow();
        } else {
            auto* button = desk->findChild<QPushButton*>(QStringLiteral("btn7"));
            // QPushButton::showMenu does not return until the menu is closed, so it is called from
            // the event loop.
            QTimer::singleShot(500, button, [button] { button->showMenu(); });
        }
    } else if (state == QLatin1String("sheet") || state == QLatin1String("sheet-commit")) {
        if (state == QLatin1String("sheet-commit")) {
            // The commitment is made before the sheet window opens, so that it is already in the
            // store when the sheet is built.
            ASSERT_TRUE(refs().con1 && fair::commit(*refs().con1));
            // The big screen shows the commitment beside the group too.
            win.N7Click();
            win.bigScreen()->showGroup(QStringLiteral("青年组"));
        }
        win.N6Click();
        Tsheet* sheetWindow = nullptr;
        for (QMdiSubWindow* sub : win.mdiArea()->subWindowList())
            if (auto* w = qobject_cast<Tsheet*>(sub->widget()))
                sheetWindow = w;
        ASSERT_NE(sheetWindow, nullptr);
        auto* groups = sheetWindow->findChild<QComboBox*>(QStringLiteral("cmb1"));
        groups->setCurrentIndex(groups->findText(QStringLiteral("青年组")));
        // Static because it must outlive this branch: the event loop starts further down, and a
        // plain local would be gone by then.
        static FileDialogScript files;
        QString pdf = QCoreApplication::arguments().value(2);
        // For example, out.pdf becomes out-commit.pdf. A missing argument stays empty, and then no
        // PDF is written.
        if (state == QLatin1String("sheet-commit"))
            pdf.replace(QStringLiteral(".pdf"), QStringLiteral("-commit.pdf"));
        if (!pdf.isEmpty()) {
            files.answer(pdf);
            msgs.ok();
            sheetWindow->btn3Click();
        }
        // The inner timer is started only after btn1Click has returned. It finds the preview by
        // object name among the top-level windows and maximises it for the picture.
        QTimer::singleShot(300, sheetWindow, [sheetWindow] {
            sheetWindow->btn1Click();
            QTimer::singleShot(800, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("preview"))
                        w->setWindowState(Qt::WindowMaximized);
            });
        });
    } else if (state == QLatin1String("import")) {
        // A list large enough for the index step to last a while.
        const QString csv = inst.dir() + QStringLiteral("/big.csv");
        {
            // The enclosing braces close the file, and so flush it, before the import reads it.
            QFile f(csv);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray block;
            for (int i = 1; i <= 1500000; ++i) {
                // Row 51, for example, is 51,C51,name,g1,0,0: fifty groups, nobody drawn.
                block += QByteArray::number(i) + ",C" + QByteArray::number(i) + ",name,g" + QByteArray::number(i % 50)
                    + ",0,0\r\n";
                // Rows are gathered into blocks of about 1 MiB to avoid a write for each row. What
                // is left in the last block is written after the loop.
                if (block.size() > (1 << 20)) {
                    ASSERT_EQ(f.write(block), block.size());
                    block.clear();
                }
            }
            ASSERT_EQ(f.write(block), block.size());
        }
        win.N2Click();
        TImport* import = nullptr;
        for (QMdiSubWindow* sub : win.mdiArea()->subWindowList())
            if (auto* w = qobject_cast<TImport*>(sub->widget()))
                import = w;
        ASSERT_NE(import, nullptr);
        import->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(csv);
        msgs.answer(MessageService::Answer::Yes).ok();
        const QString shot = QCoreApplication::arguments().value(2);
        auto* poll = new QTimer(import);
        // Compares the whole label text, so a change to that message in the program must be made
        // here too, or no picture is taken. The timer can fire only while the import lets events
        // run.
        QObject::connect(poll, &QTimer::timeout, import, [import, poll, shot] {
            if (import->findChild<QLabel*>(QStringLiteral("lbl4"))->text()
                == QStringLiteral("操作：正在建立索引并保存数据，请稍候…")) {
                poll->stop();
                // Whole before it is there: the script waits for the name.
                QGuiApplication::primaryScreen()->grabWindow(0).save(shot + QStringLiteral(".part.png"));
                QFile::rename(shot + QStringLiteral(".part.png"), shot);
            }
        });
        poll->start(20);
        // The poll is already running when the import starts from the event loop.
        QTimer::singleShot(0, import, [import] { import->btn2Click(); });
    } else if (state == QLatin1String("filedialog")) {
        // Both scripts are taken out, so the real file dialog is shown.
        MessageService::setHandler({});
        FileDialogService::setHandler({});
        win.N2Click();
        QTimer::singleShot(0, [&win] {
            for (QMdiSubWindow* sub : win.mdiArea()->subWindowList())
                if (auto* import = qobject_cast<TImport*>(sub->widget()))
                    import->btn1Click();
        });
    }
    // Without a screen grabber on the machine the program takes the picture of the screen itself.
    if (const QString shot = qEnvironmentVariable("CHOUHAO_SHOT"); !shot.isEmpty()) {
        // Four seconds is later than the timers the states above set, the longest being 1.5
        // seconds, so the picture shows the finished state.
        QTimer::singleShot(4000, [shot] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(shot + QStringLiteral(".part.png"));
            QFile::rename(shot + QStringLiteral(".part.png"), shot);
        });
    }
    QApplication::exec();
    MessageService::setHandler({});
}
