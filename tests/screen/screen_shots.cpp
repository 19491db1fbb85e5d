// The big screen at 1920 × 1080 with a draw revealed, for a look by eye. Run under a virtual X
// server: screen_shots OUT.png. Not part of ctest.
#include "TestSupport.h"

#include "ProgramRefs.h"
#include "bigscreen.h"

#include <QApplication>
#include <QTimer>

using namespace chouhao;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    test::Installation inst;
    std::vector<std::vector<Value>> rows;
    const int orders[] = { 12, 3, 27, 8, 19, 1, 30, 14 };
    for (int i = 0; i < 8; ++i)
        rows.push_back({ QString::number(i + 1), QStringLiteral("A%1").arg(i + 1, 3, 10, QLatin1Char('0')),
                         QStringLiteral("选手%1").arg(i + 1), QStringLiteral("少年组（钢琴）"),
                         QString::number(orders[i]), QStringLiteral("1") });
    inst.addRows(rows);
    refs().con1 = &inst.db();
    auto* screen = new TBigScreen({ inst.db(), Settings::installed() });
    screen->showFullScreen();
    screen->showDraw(QStringLiteral("A008"), QStringLiteral("选手8"), QStringLiteral("少年组（钢琴）"), 14);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(2500, [&] {
        screen->grab().save(out);
        app.quit();
    });
    return app.exec();
}
