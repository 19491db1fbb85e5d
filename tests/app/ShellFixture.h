#pragma once

#include "TestSupport.h"

#include "Fonts.h"
#include "FormMain_F.h"
#include "ProgramRefs.h"
#include "ShellText.h"
#include "SummaryRefresh.h"
#include "login_F.h"

#include "Clock.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace chouhao::test {

// A fixed moment for every clock the shell reads.
inline const QDateTime kFixedNow(QDate(2024, 3, 5), QTime(9, 7, 2));

inline void writePicture(const QString& path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "JPG"));
}

// The main window over a real installation, as the program starts it: with bg.jpg in the program
// folder, a working directory without one, and a fixed clock.
class ShellTest : public ::testing::Test
{
protected:
    explicit ShellTest(bool withDataFile = true)
        : inst(withDataFile)
    {
    }

    void SetUp() override
    {
        qApp->setQuitOnLastWindowClosed(false);
        installFontFallbacks();
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_cwd.path());
        writePicture(QDir(inst.dir()).filePath(QStringLiteral("bg.jpg")));
    }
    void TearDown() override
    {
        win.reset();
        QDir::setCurrent(m_oldCwd);
    }

    TFormMain& start()
    {
        win = std::make_unique<TFormMain>();
        win->show();
        return *win;
    }
    Tlogin& login() { return *win->loginWindow(); }
    template <typename W> W* loginChild(const char* name)
    {
        W* w = login().findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* edt1() { return loginChild<QLineEdit>("edt1"); }
    QLabel* lbl2() { return loginChild<QLabel>("lbl2"); }
    QString panel(int i) { return win->findChild<QLabel*>(QStringLiteral("panel%1").arg(i))->text(); }

    void typePassword(const QString& text) { edt1()->setText(text); }
    void submit() { QTest::mouseClick(loginChild<QPushButton>("t"), Qt::LeftButton); }

    // The one box of the attempt: exact text, title, icon and an OK button.
    void expectOneBox(const QString& text, const QString& title, MessageService::Icon icon)
    {
        ASSERT_EQ(msgs.boxes().size(), 1u);
        const MessageScript::Box& box = msgs.last();
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.title, title);
        EXPECT_EQ(box.icon, icon);
        EXPECT_EQ(box.buttons, MessageService::Buttons::Ok);
    }

    // Moves the program clock on.
    void later(int seconds) { m_now = m_now.addSecs(seconds); }

    // Whether the start-up password window has let the operator in.
    bool released() { return win->isEnabled() && win->isMaximized() && !login().isVisible(); }

    Installation inst;
    MessageScript msgs;
    std::unique_ptr<TFormMain> win;

private:
    QDateTime m_now = kFixedNow;
    ClockOverride m_clock { [this] { return m_now; } };
    QTemporaryDir m_cwd;
    QString m_oldCwd;
};

} // namespace chouhao::test
