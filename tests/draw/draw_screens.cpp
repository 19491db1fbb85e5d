// Pictures of the draw desk for a look by eye, not a test run by ctest:
//   QT_QPA_PLATFORM=xcb draw_screens DIR   (under a virtual X server)
// writes DIR/lookup.png (a lookup result), DIR/drawn.png (the drawing box with a pick) and
// DIR/pass.png (the management password window).
#include "TestSupport.h"

#include "ProgramRefs.h"
#include "QueryModel.h"
#include "password.h"
#include "sart1.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

using namespace chouhao;
using namespace chouhao::test;

namespace {

QString outDir()
{
    const QStringList args = QCoreApplication::arguments();
    return args.size() > 1 ? args.last() : QStringLiteral(".");
}

void save(QWidget* w, const QString& name)
{
    QTest::qWait(200); // let the window system map and paint the window
    // Grab the screen around the window so the title bar shows too, when there is one.
    const QRect frame = w->frameGeometry();
    QPixmap shot = w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull())
        shot = w->grab();
    EXPECT_TRUE(shot.save(outDir() + QLatin1Char('/') + name)) << name.toStdString();
}

TEST(Screens, DrawDesk)
{
    Installation inst;
    refs().con1 = &inst.db();
    inst.addRows({ { T("12"), T("20260101"), T("欧阳明月"), T("少儿钢琴A组"), T("0"), T("0") },
                   { T("3"), T("20260101"), T("欧阳明月"), T("少儿声乐组"), T("7"), T("1") },
                   { T("40"), T("20260102"), T("李小龙"), T("少儿钢琴A组"), T("0"), T("0") } });
    MessageScript msgs;
    auto* desk = new Tsart({ inst.db(), Settings::installed() });
    showAsChild(desk);
    desk->move(60, 60);
    desk->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("20260101"));
    desk->btn1Click();
    save(desk, QStringLiteral("lookup.png"));

    desk->ds1()->setCurrentRow(1);
    msgs.answer(MessageService::Answer::Yes);
    desk->dbgrd1DblClick();
    save(desk, QStringLiteral("drawn.png"));

    desk->btn3Click();
    desk->btn6Click();
    desk->passWindow()->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(QStringLiteral("abc"));
    save(desk->passWindow(), QStringLiteral("pass.png"));
    delete desk;
    refs().con1 = nullptr;
}

} // namespace
