// The big screen on the projector, fed by real draws at the desk of a logged-in main window.
#include "ShellFixture.h"

#include "Commitment.h"
#include "RollingDigits.h"
#include "Settings.h"
#include "bigscreen.h"
#include "sart1.h"

#include <QAction>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTableView>

#include <set>

using namespace chouhao;
using namespace chouhao::test;
using Answer = MessageService::Answer;

namespace {

// Drives the drawing desk of a logged-in main window and compares the labels of the separate
// big-screen window with the orders stored in the database. SetUp logs in, adds four contestants
// and opens the desk; draw() then looks a contestant up and answers the confirmation, and
// storedOrder() reads the result back from the table. openScreen() makes the animation read the
// fixture's clock, so a reveal moves on only when a test changes that number. revealAt() sets it
// forward and waits for the screen's own timer to notice. RollingDigits is tested by itself, with
// no window.
class BigScreenDay : public ShellTest
{
protected:
    // A failed ASSERT in here keeps GoogleTest from running the test body, so the tests may use
    // desk without checking it again.
    void SetUp() override
    {
        ShellTest::SetUp();
        start();
        typePassword(QString::fromLatin1(Installation::kPassword));
        submit();
        ASSERT_TRUE(released());
        ASSERT_TRUE(msgs.boxes().empty());
        // The fifth value is the order, "0" while undrawn. 少年组 has three contestants, so its
        // orders are 1 to 3; 成人组 has one, so its only possible order is 1.
        inst.addRows({ { T("1"), T("A01"), T("张三"), T("少年组"), T("0"), T("0") },
                       { T("2"), T("A02"), T("李四"), T("少年组"), T("0"), T("0") },
                       { T("3"), T("A03"), T("王五"), T("少年组"), T("0"), T("0") },
                       { T("4"), T("B01"), T("赵六"), T("成人组"), T("0"), T("0") } });
        win->N4Click();
        desk = qobject_cast<Tsart*>(child(QStringLiteral("sart")));
        ASSERT_NE(desk, nullptr);
    }

    // Returns a value, so it can only use EXPECT: ASSERT needs a void function. Callers therefore
    // check the pointer themselves before using it.
    TBigScreen* openScreen()
    {
        win->N7Click();
        TBigScreen* screen = win->bigScreen();
        EXPECT_NE(screen, nullptr);
        // The lambda reads the member at each call, so a later assignment to clock reaches a
        // screen that is already open.
        if (screen)
            screen->setAnimationClock([this] { return clock; });
        return screen;
    }
    // Finds a window in the desk's area by the object name of the widget inside it; null when no
    // such window is open.
    QWidget* child(const QString& name)
    {
        for (QMdiSubWindow* sub : win->mdiArea()->subWindowList())
            if (sub->widget() && sub->widget()->objectName() == name)
                return sub->widget();
        return nullptr;
    }
    template <typename W> W* in(QWidget* w, const char* name)
    {
        W* found = w->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString shown(TBigScreen* s, const char* label) { return in<QLabel>(s, label)->text(); }

    // Looks the contestant up and double-clicks the row, answering the confirmation.
    void draw(const QString& uid, Answer answer)
    {
        in<QLineEdit>(desk, "edt1")->setText(uid);
        desk->btn1Click();
        msgs.answer(answer);
        desk->dbgrd1DblClick();
    }
    // Gives the stored order as text, "0" while undrawn. An unknown number or a null order gives
    // an empty string, which differs from both.
    QString storedOrder(const QString& uid)
    {
        for (const auto& row : inst.rows())
            if (row[1] == uid)
                return row[4].value_or(QString());
        return {};
    }
    // Lets the frame timer run with the clock put forward.
    bool revealAt(TBigScreen* s, qint64 t, const QString& expected)
    {
        clock = t;
        // Both conditions are needed: a rolling frame may show the expected number by chance
        // before the reveal has ended. The 5000 ms are real time for the event loop, not time on
        // the fixture's clock.
        return QTest::qWaitFor([&] { return !s->revealing() && shown(s, "lbl3") == expected; }, 5000);
    }

    Tsart* desk = nullptr;
    // In milliseconds. A draw made at 1000 is expected to stand still by 1000 + 1999 = 2999.
    qint64 clock = 1000;
};

} // namespace

// Committed at the desk, the commitment stands in the corner, short and whole as a QR code a phone reads,
// through the draws under it; the seed never shows, and once revealed the commitment is gone.
TEST_F(BigScreenDay, ShowsTheOpenCommitmentAsTextAndQrCodeButNeverTheSeed)
{
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    s->resize(960, 540);
    // isVisibleTo(s) asks whether the label is hidden inside the screen, so the answer does not
    // depend on the window itself being on display.
    EXPECT_FALSE(in<QLabel>(s, "lbl6")->isVisibleTo(s));
    EXPECT_FALSE(in<QLabel>(s, "img1")->isVisibleTo(s));

    desk->setManagementMode(true);
    // Queued before the action is triggered: Yes for the question, then OK for the notice that
    // follows.
    msgs.answer(Answer::Yes).ok();
    desk->findChild<QAction*>(QStringLiteral("actCommit"))->trigger();
    const Result<std::optional<QString>> open = fair::openCommitment(inst.db());
    // Two things can be missing: the query may fail, or it may succeed and find no open
    // commitment. Both stop the test before the double dereference.
    ASSERT_TRUE(open.ok() && *open) << open.errorText().toStdString();
    const QString commitment = **open;
    ASSERT_EQ(commitment.size(), 64);
    // The short form is one line of four groups, which the screen breaks in the middle: "6030 3ae2
    // 2b99 8861" would stand as "6030 3ae2" above "2b99 8861".
    const QStringList groups = fair::shortForm(commitment).split(QLatin1Char(' '));
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(shown(s, "lbl6"),
              QStringLiteral("抽签承诺\n") + groups[0] + QLatin1Char(' ') + groups[1] + QLatin1Char('\n') + groups[2]
                  + QLatin1Char(' ') + groups[3]);
    EXPECT_TRUE(in<QLabel>(s, "lbl6")->isVisibleTo(s));
    EXPECT_TRUE(in<QLabel>(s, "img1")->isVisibleTo(s));

    // With a commitment open the confirmation is answered by typing a text as well, so the draw is
    // spelled out here instead of going through draw(), which gives a plain answer.
    msgs.yesTyping(QStringLiteral("31"));
    in<QLineEdit>(desk, "edt1")->setText(QStringLiteral("A01"));
    desk->btn1Click();
    desk->dbgrd1DblClick();
    ASSERT_NE(storedOrder(QStringLiteral("A01")), QStringLiteral("0"));
    EXPECT_TRUE(revealAt(s, 1000 + 1999, storedOrder(QStringLiteral("A01"))));
    // What a phone reads from the screen.
    const QString png = inst.dir() + QStringLiteral("/screen-qr.png");
    ASSERT_TRUE(in<QLabel>(s, "img1")->pixmap().save(png));
    QProcess zbar;
    // --raw leaves out the symbol type in front of the content, so after trimming the line end the
    // output is the commitment alone.
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("-q"), QStringLiteral("--raw"), png });
    ASSERT_TRUE(zbar.waitForFinished(60000));
    EXPECT_EQ(QString::fromLatin1(zbar.readAllStandardOutput()).trimmed(), commitment);
    // The texts are kept now because the test learns the seed only from the reveal below; by then
    // the labels have changed.
    QStringList seen;
    for (QLabel* l : s->findChildren<QLabel*>())
        seen << l->text();

    msgs.answer(Answer::Yes).ok();
    desk->findChild<QAction*>(QStringLiteral("actReveal"))->trigger();
    // section() counts from 0, so this is the fourth line of the message. The length check stops
    // the test if another line stands there, where the search below would prove nothing.
    const QString seed = msgs.last().text.section(QStringLiteral("\r\n"), 3, 3);
    ASSERT_EQ(seed.size(), 64) << msgs.last().text.toStdString();
    for (const QString& text : seen)
        EXPECT_FALSE(text.contains(seed, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(in<QLabel>(s, "lbl6")->isVisibleTo(s));
    EXPECT_FALSE(in<QLabel>(s, "img1")->isVisibleTo(s));
}

// One screen is followed through a declined draw, two stored draws, a refused repeat and a failed
// store. Each step builds on the state the one before it left.
TEST_F(BigScreenDay, ShowsOnlyStoredDrawsAndEndsOnTheStoredNumber)
{
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isWindow()) << "a window of its own, not a child of the desk's area";
    // Never a blank window: the contest's title from the start, waiting for the first draw.
    EXPECT_EQ(shown(s, "lbl5"), QStringLiteral("抽签"));
    EXPECT_EQ(shown(s, "lbl2"), QStringLiteral("等待抽签"));
    for (const char* label : { "lbl1", "lbl3", "lbl4" })
        EXPECT_EQ(shown(s, label), QString()) << label;

    draw(QStringLiteral("A01"), Answer::No);
    EXPECT_EQ(shown(s, "lbl3"), QString()) << "a draw answered No shows nothing";
    EXPECT_EQ(shown(s, "lbl1"), QStringLiteral("组别：少年组")) << "the group looked up stands before its draw";

    draw(QStringLiteral("A01"), Answer::Yes);
    const QString first = storedOrder(QStringLiteral("A01"));
    ASSERT_NE(first, QStringLiteral("0"));
    EXPECT_EQ(shown(s, "lbl1"), QStringLiteral("组别：少年组"));
    EXPECT_EQ(shown(s, "lbl2"), QStringLiteral("编号：A01　　姓名：张三"));
    EXPECT_TRUE(s->revealing());
    // Every rolling frame is a number that could have come out of this group of three.
    for (qint64 t = 1000; t < 1000 + 1500; t += 40) {
        // Frames are asked for by hand, from 1000 to 2480 in steps of 40, so 38 moments of the
        // roll are checked without waiting for the timer.
        clock = t;
        s->tick();
        EXPECT_TRUE(QStringList({ "1", "2", "3" }).contains(shown(s, "lbl3"))) << shown(s, "lbl3").toStdString();
    }
    clock = 1000;
    EXPECT_FALSE(shown(s, "lbl4").contains(first)) << "the list below does not give the order away";
    // Under two seconds after the store the stored number stands.
    EXPECT_TRUE(revealAt(s, 1000 + 1999, first)) << shown(s, "lbl3").toStdString();
    EXPECT_EQ(shown(s, "lbl4"), QStringLiteral("本组已抽（新→旧）：\n") + first + QStringLiteral(" 张三"));

    desk->btn3Click();
    // Set before the draw, so that the second reveal is timed from its own start and has to be
    // over at 6999.
    clock = 5000;
    draw(QStringLiteral("A03"), Answer::Yes);
    const QString second = storedOrder(QStringLiteral("A03"));
    EXPECT_TRUE(revealAt(s, 5000 + 1999, second));
    EXPECT_EQ(shown(s, "lbl4"),
              QStringLiteral("本组已抽（新→旧）：\n") + second + QStringLiteral(" 王五　　") + first
                  + QStringLiteral(" 张三"))
        << "newest first, with the names";
    // Between draws: the group and its orders, waiting for the next contestant.
    desk->btn3Click();
    EXPECT_EQ(shown(s, "lbl2"), QStringLiteral("等待抽签"));
    EXPECT_EQ(shown(s, "lbl3"), QString());
    EXPECT_EQ(shown(s, "lbl5"), QStringLiteral("抽签"));

    // Refused and failed draws leave the screen as it was.
    desk->btn3Click();
    // A contestant already drawn gets a single notice and no question, so one OK is all that is
    // queued.
    msgs.ok();
    in<QLineEdit>(desk, "edt1")->setText(QStringLiteral("A03"));
    desk->btn1Click();
    desk->dbgrd1DblClick();
    EXPECT_TRUE(msgs.last().text.endsWith(QStringLiteral("已抽取顺序，不能继续抽取！")));
    // raise(abort) makes SQLite refuse the next update of the table with this text. A02 is still
    // undrawn, so the lookup and the confirmation go through and only the store fails.
    ASSERT_TRUE(inst.db().exec(QStringLiteral(
        "create trigger refuse before update on `user` begin select raise(abort, 'disk is full'); end")));
    in<QLineEdit>(desk, "edt1")->setText(QStringLiteral("A02"));
    desk->btn1Click();
    msgs.answer(Answer::Yes).ok();
    desk->dbgrd1DblClick();
    EXPECT_TRUE(msgs.last().text.contains(QStringLiteral("disk is full")));
    EXPECT_EQ(shown(s, "lbl2"), QStringLiteral("等待抽签")) << "no draw shown for a failed store";
    EXPECT_EQ(shown(s, "lbl3"), QString());
    EXPECT_FALSE(s->revealing());
}

TEST_F(BigScreenDay, OpeningItChangesNothingAtTheDesk)
{
    // The same draw with and without the screen: the same boxes, the same drawing box.
    struct DeskSeen
    {
        std::vector<QString> boxes;
        bool drawing = false;
        QString title;
        // Whether the desk's own label has the stored number at once, without waiting for the big
        // screen's reveal.
        bool lbl3ShowsStored = false;
    };
    // The drawing box is looked at before btn3Click() ends the draw, and the messages are cleared
    // first so that only this draw's boxes are compared.
    auto drawFor = [&](const QString& uid) {
        msgs.clear();
        draw(uid, Answer::Yes);
        DeskSeen seen;
        for (const auto& b : msgs.boxes())
            seen.boxes.push_back(b.title + QLatin1Char('|') + b.text);
        seen.drawing = in<QGroupBox>(desk, "grp1")->isVisible();
        seen.title = in<QGroupBox>(desk, "grp1")->title();
        seen.lbl3ShowsStored = in<QLabel>(desk, "lbl3")->text() == storedOrder(uid);
        desk->btn3Click();
        return seen;
    };
    const DeskSeen without = drawFor(QStringLiteral("A01"));
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    const DeskSeen with = drawFor(QStringLiteral("A02"));
    EXPECT_EQ(with.boxes,
              std::vector<QString> {
                  QStringLiteral("提示|编号：A02\r\n姓名：李四\r\n组别：少年组\r\n\r\n是否要抽取参赛次序？") });
    // The two runs need different contestants, since a drawn one cannot draw again. The texts
    // therefore differ by name and number, and only the count can be compared.
    EXPECT_EQ(without.boxes.size(), with.boxes.size());
    EXPECT_TRUE(without.drawing && with.drawing);
    EXPECT_EQ(without.title, with.title);
    EXPECT_TRUE(without.lbl3ShowsStored && with.lbl3ShowsStored);
    EXPECT_EQ(win->mdiArea()->subWindowList().size(), 1) << "the screen is no child of the desk's area";

    // A draw window opened after the screen feeds it as well.
    child(QStringLiteral("sart"))->close();
    // Deferred deletes wait for the event loop. Sent by hand, they remove the closed window before
    // a new one is opened, so child() finds the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    win->N4Click();
    desk = qobject_cast<Tsart*>(child(QStringLiteral("sart")));
    ASSERT_NE(desk, nullptr);
    draw(QStringLiteral("B01"), Answer::Yes);
    EXPECT_EQ(shown(s, "lbl1"), QStringLiteral("组别：成人组"));
    EXPECT_TRUE(revealAt(s, clock + 2000, QStringLiteral("1")));
}

TEST_F(BigScreenDay, F11FullScreenEscBackAndTheScreenIsRemembered)
{
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    QTest::keyClick(s, Qt::Key_F11);
    EXPECT_TRUE(s->isFullScreen());
    QTest::keyClick(s, Qt::Key_Escape);
    EXPECT_FALSE(s->isFullScreen());
    EXPECT_EQ(TBigScreen::rememberedScreen(), s->screen()->name());
    QSettings ini(inst.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("database/password")).toString(), QString::fromLatin1(Installation::kKey))
        << "the other settings stay";

    // The last screen is also the first where there is just one, so the test runs with any number
    // of monitors.
    s->showFullScreenOn(QGuiApplication::screens().constLast());
    EXPECT_TRUE(s->isFullScreen());
    s->close();
    // Without this the closed screen would still await its deletion, and bigScreen() could not yet
    // be expected to be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(win->bigScreen(), nullptr) << "closed means freed";
    s = openScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->screen()->name(), TBigScreen::rememberedScreen());
}

TEST_F(BigScreenDay, ASettingsFileThatCannotBeWrittenForgetsTheScreenQuietly)
{
    // Settings read at start-up are in memory already; the file now cannot be written at all.
    ASSERT_TRUE(QFile::remove(inst.settingsFile()));
    // A folder in the file's place cannot be opened for writing, even by a user whom file
    // permissions do not hold back.
    ASSERT_TRUE(QDir(inst.dir()).mkdir(QStringLiteral("chouhao.ini")));
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    QTest::keyClick(s, Qt::Key_F11);
    EXPECT_TRUE(s->isFullScreen());
    QTest::keyClick(s, Qt::Key_Escape);
    s->close();
    EXPECT_EQ(TBigScreen::rememberedScreen(), QString());
    EXPECT_TRUE(msgs.boxes().empty());
    draw(QStringLiteral("A01"), Answer::Yes);
    EXPECT_EQ(msgs.boxes().size(), 1u) << "only the confirmation";
}

TEST_F(BigScreenDay, TheOrderIsAsLargeAsTheScreenAllows)
{
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    s->resize(1920, 1080);
    QLabel* digits = in<QLabel>(s, "lbl3");
    for (int order : { 7, 100, 1000 }) {
        SCOPED_TRACE(order);
        s->showDraw(QStringLiteral("X"), QStringLiteral("名"), QStringLiteral("组"), order);
        // Past the reveal, so that tick() puts the final number up; processEvents() then lets
        // pending layout changes take effect before anything is measured.
        clock += 2000;
        s->tick();
        QCoreApplication::processEvents();
        // Fonts that follow the window must not make the window grow (and the fonts with it).
        EXPECT_EQ(s->size(), QSize(1920, 1080));
        // The tight rectangle covers the painted digits only, without the font's line spacing,
        // which would make the number seem larger than it looks.
        const QRect ink = QFontMetrics(digits->font()).tightBoundingRect(QString::number(order));
        EXPECT_LE(ink.width(), digits->width());
        EXPECT_LE(ink.height(), digits->height());
        // The shape of the number decides which side runs out first, so it is enough that one side
        // is over 80 % filled: in a label 1000 wide, more than 800.
        EXPECT_TRUE(ink.width() > 0.8 * digits->width() || ink.height() > 0.8 * digits->height())
            << ink.width() << "x" << ink.height() << " in " << digits->width() << "x" << digits->height();
    }
}

TEST(RollingDigits, RollsOnlyOverTheFreeNumbersAndSettlesOnTheOrder)
{
    struct Case
    {
        int order;
        // The numbers a frame may show. The order itself is among them in each case.
        std::vector<int> free;
        int size;
        // The digits of the group's size, not of the order: 9 in a group of 45 gives 2.
        int width;
    };
    // A stored 9 in a group of 45 rolls over two-digit numbers too; a group's last number rolls not at all.
    const std::vector<Case> cases { { 9, { 3, 9, 17, 41, 45 }, 45, 2 },
                                    { 45, { 1, 2, 45 }, 45, 2 },
                                    { 7, { 7 }, 12, 2 },
                                    { 100, { 5, 100, 250 }, 250, 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const screen::RollingDigits r(c.order, c.free, c.size, 12345u);
        EXPECT_EQ(r.width(), c.width);
        std::set<QString> seen;
        for (qint64 t = 0; t < 1500; t += 20) {
            const QString text = r.textAt(t);
            bool ok = false;
            const int n = text.toInt(&ok);
            EXPECT_TRUE(ok && std::find(c.free.begin(), c.free.end(), n) != c.free.end()) << text.toStdString();
            seen.insert(text);
        }
        // With one free number there is nothing to roll, so more than two different texts are
        // asked for only where three or more numbers are free.
        if (c.free.size() > 2) {
            EXPECT_GT(seen.size(), 2u) << "the numbers roll";
        }
        // 1500 is the first moment at which the order must stand; the loop above ends at 1480.
        EXPECT_EQ(r.textAt(1500), QString::number(c.order));
        EXPECT_EQ(r.textAt(60000), QString::number(c.order));
    }
}

TEST_F(BigScreenDay, DrawsOnBehalfAreListedWithNamesAndTheTitleComesFromTheSettings)
{
    ASSERT_TRUE(
        Settings(inst.settingsFile())
            .setValue(QStringLiteral("contest"), QStringLiteral("title"), QStringLiteral("第五届少儿钢琴比赛")));
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(shown(s, "lbl5"), QStringLiteral("第五届少儿钢琴比赛"));
    desk->setManagementMode(true);
    in<QLineEdit>(desk, "edt2")->setText(QStringLiteral("少年组"));
    msgs.answer(Answer::Yes).ok();
    desk->drawRemainingOfGroup();
    EXPECT_EQ(shown(s, "lbl1"), QStringLiteral("组别：少年组"));
    EXPECT_EQ(shown(s, "lbl2"), QStringLiteral("代抽 3 人："));
    // Several contestants drawn at once share the large label as a list, and no reveal is started.
    // The orders are random, so each pair of order and name is looked for by itself.
    const QString list = shown(s, "lbl3");
    const QStringList uids { QStringLiteral("A01"), QStringLiteral("A02"), QStringLiteral("A03") };
    const QStringList names { QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五") };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list.contains(storedOrder(uids.at(i)) + QLatin1Char(' ') + names.at(i))) << list.toStdString();
    EXPECT_FALSE(s->revealing());
}

TEST_F(BigScreenDay, AVoidedDrawLeavesTheGroupsList)
{
    TBigScreen* s = openScreen();
    ASSERT_NE(s, nullptr);
    draw(QStringLiteral("A01"), Answer::Yes);
    const QString voided = storedOrder(QStringLiteral("A01"));
    EXPECT_TRUE(revealAt(s, clock + 2000, voided));
    desk->btn3Click();
    // Voided directly in the database, with no call to the desk or the screen, so the later list
    // can leave it out only by following what is stored.
    ASSERT_EQ(
        draw::voidOrder(inst.db(), QStringLiteral("A01"), QStringLiteral("少年组"), QStringLiteral("误点")).status,
        draw::VoidResult::Status::Voided);

    // The first reveal ended with the clock at 3000, so this draw starts at 13000 and is looked at
    // again at 15000.
    clock += 10000;
    draw(QStringLiteral("A02"), Answer::Yes);
    const QString kept = storedOrder(QStringLiteral("A02"));
    EXPECT_TRUE(revealAt(s, clock + 2000, kept));
    // The whole text is compared, so 张三 may not appear, whatever number 李四 has drawn.
    EXPECT_EQ(shown(s, "lbl4"), QStringLiteral("本组已抽（新→旧）：\n") + kept + QStringLiteral(" 李四"));
}
