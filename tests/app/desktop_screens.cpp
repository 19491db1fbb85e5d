// The program in one of three states, for a screenshot by eye, not a test run by ctest:
//   desktop_screens notice|drawing|filedialog   (under a virtual X server with a window manager;
//   scripts/desktop_screens.sh takes the pictures)
// It logs in on a temporary installation and stays open until it is closed.
#include "TestSupport.h"

#include "Desktop.h"
#include "FormMain_F.h"
#include "Importform.h"
#include "ProgramRefs.h"
#include "Settings.h"
#include "login_F.h"
#include "sart1.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;

TEST(Screens, Desktop)
{
    const QString state = QCoreApplication::arguments().value(1);
    Installation inst;
    ASSERT_TRUE(Settings::write(inst.settingsFile(), Installation::kKey,
                                QStringLiteral("organising-committee.of.the.provincial.youth.music.competition@"
                                               "culture-and-arts-department.example.gov.cn"),
                                QString::fromLatin1(Installation::kPassword)));
    // A group of twelve whose only free order is 10.
    std::vector<std::vector<Value>> rows;
    for (int i = 1; i <= 12; ++i) {
        const QString n = QString::number(i);
        const bool free = i == 10 || i == 12;
        rows.push_back({ n, QStringLiteral("2026%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("选手") + n,
                         QStringLiteral("少儿钢琴A组"),
                         free ? QStringLiteral("0") : (i == 11 ? QStringLiteral("12") : n),
                         free ? QStringLiteral("0") : QStringLiteral("1") });
    }
    inst.addRows(rows);
    prepareDesktop();

    TFormMain win;
    win.show();
    win.loginWindow()
        ->findChild<QLineEdit*>(QStringLiteral("edt1"))
        ->setText(QString::fromLatin1(Installation::kPassword));
    win.loginWindow()->tClick();

    MessageScript msgs;
    if (state == QLatin1String("notice")) {
        win.N3Click();
    } else if (state == QLatin1String("drawing")) {
        win.N4Click();
        auto* desk = qobject_cast<Tsart*>(refs().drawWindow.data());
        ASSERT_NE(desk, nullptr);
        desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("202610"));
        desk->btn1Click();
        msgs.answer(MessageService::Answer::Yes);
        desk->dbgrd1DblClick();
    } else if (state == QLatin1String("filedialog")) {
        MessageService::setHandler({});
        win.N2Click();
        QTimer::singleShot(0, [&win] {
            for (QMdiSubWindow* sub : win.mdiArea()->subWindowList())
                if (auto* import = qobject_cast<TImport*>(sub->widget()))
                    import->btn1Click();
        });
    }
    QApplication::exec();
    MessageService::setHandler({});
}
