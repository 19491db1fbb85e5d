/*
 * Checks the notice window and how the main window looks after its child windows. Each test begins
 * with a started and logged-in main window, opens the notice through the menu slot, and reads its
 * text box from the MDI child. The notice takes its address from the settings file when it opens,
 * so tests that vary the address write the settings first. Closing takes effect only once events
 * have run, so tests wait for the window to go before they open another.
 */
#include "ShellFixture.h"

#include "aboutus.h"

#include "Settings.h"

#include <QClipboard>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtMath>

#include <vector>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// The expected text, one entry for each of its 14 lines, compared character by character: leading
// spaces and the empty entry count. The two lines with an address hold the one a fresh
// installation is set up with.
const QStringList kNotice = {
    QStringLiteral("    本软件为免费软件，无需任何条件即可使用100％的功能。如果您觉得本软件"),
    QStringLiteral("给您带来有价值的帮助，并愿意提供一些资金支持的话， 请选择捐助，我对您的"),
    QStringLiteral("支持表示衷心的感谢。"),
    QStringLiteral("\u3000\u3000请注意这是完全自愿的，您完全有权利决定捐助与否和捐助金额。我的建议是"),
    QStringLiteral("： 至少 10 元 (人民币)"),
    QStringLiteral("捐助用户请给我发一封Email，里面说明您的EMAIL和捐助金额，以便我知道您的捐"),
    QStringLiteral("助。邮箱：test@example.com 我收到汇款和Email后，第一时间通知您，并将您的"),
    QStringLiteral("Email保存下来。"),
    QStringLiteral("   对于捐助的朋友，我会尽可能的提供以下支持："),
    QStringLiteral("      >软件或技术上的支持"),
    QStringLiteral("      >软件使用手把手的帮助"),
    QStringLiteral("      >软件中留下你的大名"),
    QString(),
    QStringLiteral(" 捐助方法：直接支付到支付宝账号：test@example.com"),
};

} // namespace

// Logs in for real before each test, because the child windows are opened from the released main
// window.
class ChildWindows : public ShellTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: it puts the background picture and the working directory in
        // place before the main window is built.
        ShellTest::SetUp();
        start();
        typePassword(QString::fromLatin1(Installation::kPassword));
        submit();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // locked window.
        ASSERT_TRUE(released());
    }
    // In creation order, Qt's default, so the last entry is the newest window.
    QList<QMdiSubWindow*> children() const { return win->mdiArea()->subWindowList(); }
    QTextEdit* mmo2(QWidget* about) { return about->findChild<QTextEdit*>(QStringLiteral("mmo2")); }
    // Returns null when no child window is open after the click. If the notice is already open,
    // the click restores it and the same widget comes back.
    QWidget* openNotice()
    {
        win->N3Click();
        return children().isEmpty() ? nullptr : children().constLast()->widget();
    }
};

TEST_F(ChildWindows, NoticeTextLineByLine)
{
    // In an active main window, so that a widget can hold the focus.
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
    QWidget* about = openNotice();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->objectName(), QStringLiteral("about"));
    EXPECT_NE(qobject_cast<Tabout*>(about), nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("免费与捐助"));
    EXPECT_EQ(about->size(), QSize(477, 217));
    // These flags belong to the MDI frame around the notice, not to the notice widget.
    const Qt::WindowFlags flags = children().constFirst()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    QTextEdit* text = mmo2(about);
    ASSERT_NE(text, nullptr);
    // A scroll bar, where the fonts need one, stands beside the 441 pixels of text.
    EXPECT_EQ(text->geometry().topLeft(), QPoint(18, 16));
    // The box is centred in the window: 16 + 185 + 16 makes the height of 217, and 18 + 441 + 18
    // the width of 477.
    EXPECT_EQ(text->height(), 185);
    EXPECT_EQ(text->viewport()->width(), 441);
    EXPECT_EQ(text->toPlainText().split(QLatin1Char('\n')), kNotice);
    // The text box takes the focus when the window opens.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == text; }))
        << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    // Each hand-broken line fits the box's width, and all of them its height.
    EXPECT_TRUE(waitFor([&] { return text->isVisible(); }));
    // Each text block is one line of the notice, so a line count above 1 means it wrapped. The
    // count comes from the layout, hence the wait for visibility first.
    for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
        EXPECT_EQ(b.layout()->lineCount(), 1) << b.text().toStdString();
}

// Whatever the address, every line can be read: lines never overlap, and what the box cannot
// hold is reached with its scroll bar. Opening leaves nothing to undo.
TEST_F(ChildWindows, EveryLineReadableWhateverTheAddress)
{
    for (const QString& address :
         { QStringLiteral("test@example.com"), QStringLiteral("a.much.longer.address@example.com.cn"),
           QStringLiteral("organising-committee.of.the.provincial.youth.music.competition@"
                          "culture-and-arts-department.example.gov.cn") }) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, address,
                                    QString::fromLatin1(Installation::kPassword)));
        QWidget* about = openNotice();
        QTextEdit* text = mmo2(about);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(waitFor([&] { return text->isVisible(); }));
        EXPECT_FALSE(text->document()->isUndoAvailable());
        const QString before = text->toPlainText();
        // Undo is tried as well as asked about: if filling in the text had been recorded as an
        // edit, this would take it back.
        text->undo();
        EXPECT_EQ(text->toPlainText(), before);
        EXPECT_TRUE(text->toPlainText().contains(address));

        // Each displayed line's ink stays above the next line's.
        const QFontMetricsF metrics(text->font());
        // y is the top of the line, while top and bottom are the ink's extent measured from the
        // baseline. The offset between the two cancels out in the comparison below when both lines
        // have the same ascent.
        struct Shown
        {
            qreal y, top, bottom;
        };
        std::vector<Shown> shown;
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
            for (int i = 0; i < b.layout()->lineCount(); ++i) {
                const QTextLine line = b.layout()->lineAt(i);
                const QRectF ink = metrics.tightBoundingRect(b.text().mid(line.textStart(), line.textLength()));
                // Clamping to 0 keeps the baseline inside the extent, also for the empty line,
                // which has no ink.
                shown.push_back(
                    { b.layout()->position().y() + line.y(), qMin<qreal>(ink.top(), 0), qMax<qreal>(ink.bottom(), 0) });
            }
        }
        // The notice has 14 lines of its own, and wrapping a long address can only add to them.
        ASSERT_GE(shown.size(), 14u);
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_GE(shown[i].y + shown[i].top, shown[i - 1].y + shown[i - 1].bottom - 0.01) << "line " << i;

        // Everything is on screen, or the scroll bar reaches the rest.
        const int hidden = qCeil(text->document()->size().height()) - text->viewport()->height();
        // A document 230.2 high in a viewport of 185 rounds up to 231 and hides 46, which the
        // scroll range must cover.
        if (hidden > 0) {
            EXPECT_TRUE(text->verticalScrollBar()->isVisible());
            EXPECT_GE(text->verticalScrollBar()->maximum(), hidden);
        }
        children().constFirst()->close();
        // Without this wait the next round could get the old window back, still showing the
        // previous address.
        EXPECT_TRUE(waitFor([&] { return children().isEmpty(); }));
    }
}

// At the window's own size an ordinary address leaves the whole text in view: no scroll bar, and
// every hand-broken line still on one line.
TEST_F(ChildWindows, NoticeFitsWithoutScrollBar)
{
    for (const QString& address : { QStringLiteral("test@example.com"), QStringLiteral("organiser@example.com.cn") }) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey, address,
                                    QString::fromLatin1(Installation::kPassword)));
        QWidget* about = openNotice();
        QTextEdit* text = mmo2(about);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(waitFor([&] { return text->isVisible(); }));
        EXPECT_EQ(about->size(), QSize(477, 217));
        // A maximum of 0 means there is nothing to scroll to, which holds whether or not the bar
        // is drawn.
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(text->verticalScrollBar()->isVisible());
        EXPECT_LE(qCeil(text->document()->size().height()), text->viewport()->height());
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
            EXPECT_EQ(b.layout()->lineCount(), 1) << b.text().toStdString();
        children().constFirst()->close();
        EXPECT_TRUE(waitFor([&] { return children().isEmpty(); }));
    }
}

TEST_F(ChildWindows, TypingChangesNothingButDeleteDoes)
{
    QWidget* about = openNotice();
    QTextEdit* text = mmo2(about);
    ASSERT_NE(text, nullptr);
    const QString whole = text->toPlainText();
    // Gives Ctrl+V something to paste, so an unchanged text shows that the paste was refused.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    text->moveCursor(QTextCursor::End);
    // With everything selected, a single key that got through would replace or remove the whole
    // text, so no leak can go unnoticed.
    text->selectAll();

    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = { { Qt::Key_A, Qt::NoModifier },         { Qt::Key_5, Qt::NoModifier },
                 { Qt::Key_Return, Qt::NoModifier },    { Qt::Key_Enter, Qt::KeypadModifier },
                 { Qt::Key_Backspace, Qt::NoModifier }, { Qt::Key_V, Qt::ControlModifier },
                 { Qt::Key_X, Qt::ControlModifier },    { Qt::Key_Space, Qt::NoModifier },
                 { Qt::Key_B, Qt::ShiftModifier } };
    for (const auto& k : keys) {
        QTest::keyClick(text, k.key, k.modifiers);
        EXPECT_EQ(text->toPlainText(), whole) << "key " << k.key;
    }
    // A character that belongs to no key on the keyboard: the event carries text but key code 0.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("中"));
    QApplication::sendEvent(text, &typed);
    EXPECT_EQ(text->toPlainText(), whole);
    // Input methods deliver composed text by this event and not by key presses, so it needs its
    // own check.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(text, &composed);
    EXPECT_EQ(text->toPlainText(), whole);

    // Not read-only: Delete still removes, and a new window has the whole text again.
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Delete);
    EXPECT_EQ(text->toPlainText(), QString());
    // QPointer turns null when the widget is destroyed, which proves that closing deletes the
    // notice and does not merely hide it.
    QPointer<QWidget> closed = about;
    children().constFirst()->close();
    EXPECT_TRUE(waitFor([&] { return closed.isNull(); }));
    EXPECT_EQ(mmo2(openNotice())->toPlainText(), whole);
}

TEST_F(ChildWindows, OneOfEachRestoredWhenMinimisedFreshAfterClose)
{
    QWidget* first = openNotice();
    ASSERT_NE(first, nullptr);
    QMdiSubWindow* sub = children().constFirst();

    // Names are compared with letter case.
    EXPECT_FALSE(win->RestoreChild(QStringLiteral("About")));
    // Part of a name does not match either.
    EXPECT_FALSE(win->RestoreChild(QStringLiteral("abou")));
    EXPECT_TRUE(win->RestoreChild(QStringLiteral("about")));
    EXPECT_FALSE(sub->isMinimized());

    sub->showMinimized();
    ASSERT_TRUE(sub->isMinimized());
    // The menu slot brings back the minimised window: same widget, still one child, and active
    // again.
    win->N3Click();
    EXPECT_EQ(children().size(), 1);
    EXPECT_EQ(children().constFirst()->widget(), first);
    EXPECT_FALSE(sub->isMinimized());
    EXPECT_EQ(win->mdiArea()->activeSubWindow(), sub);

    QPointer<QWidget> closed = first;
    sub->close();
    EXPECT_TRUE(waitFor([&] { return closed.isNull(); }));
    // Once the window is deleted there is nothing to restore, so the next click builds a new one
    // with its full text.
    EXPECT_FALSE(win->RestoreChild(QStringLiteral("about")));
    QWidget* second = openNotice();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(children().size(), 1);
    EXPECT_EQ(mmo2(second)->toPlainText().split(QLatin1Char('\n')), kNotice);
}

TEST_F(ChildWindows, OnlyChildrenOfTheMainWindowAreFound)
{
    // A top-level window with the name searched for, but outside the MDI area. A search over all
    // of the application's widgets would wrongly find it.
    QWidget stray;
    stray.setObjectName(QStringLiteral("about"));
    stray.show();
    EXPECT_FALSE(win->RestoreChild(QStringLiteral("about")));
}
