// A picture of the import window while a large import builds its indexes, for a look by eye, not a
// test run by ctest:
//   QT_QPA_PLATFORM=xcb import_screens DIR [LINES]   (under a virtual X server with a window manager)
// imports LINES generated lines (default 3,000,000) and, once the window shows the index step,
// writes DIR/import_index.png with `import -window root` (ImageMagick).
#include "TestSupport.h"

#include "AdminTexts.h"
#include "Importform.h"
#include "ProgramRefs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace chouhao;
using namespace chouhao::test;

TEST(Screens, ImportBuildingIndexes)
{
    const QStringList args = QCoreApplication::arguments();
    const QString dir = args.size() > 1 ? args.at(1) : QStringLiteral(".");
    const qint64 lines = args.size() > 2 ? args.at(2).toLongLong() : 3000000;
    Installation inst;
    refs().con1 = &inst.db();
    const QString csv = inst.dir() + QStringLiteral("/list.csv");
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block;
        for (qint64 i = 1; i <= lines; ++i) {
            block += QByteArray::number(i) + ',' + QByteArray::number(100000 + i) + ",name,g"
                + QByteArray::number(i % 500) + ",0,0\r\n";
            if (block.size() > (1 << 20) || i == lines) {
                ASSERT_EQ(f.write(block), block.size());
                block.clear();
            }
        }
    }
    MessageScript messages;
    messages.ok();
    auto* window = new TImport({ inst.db(), Settings::installed() });
    window->move(100, 100);
    window->findChild<QLineEdit*>(QStringLiteral("edt1"))->setText(csv);
    auto* label = window->findChild<QLabel*>(QStringLiteral("lbl4"));
    bool shot = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shot || label->text() != admin::text::finishing)
            return;
        shot = true;
        QTest::qWait(300); // painted and mapped
        EXPECT_EQ(QProcess::execute(
                      QStringLiteral("import"),
                      { QStringLiteral("-window"), QStringLiteral("root"), dir + QStringLiteral("/import_index.png") }),
                  0);
    });
    poll.start();
    window->findChild<QPushButton*>(QStringLiteral("btn2"))->click();
    poll.stop();
    EXPECT_TRUE(shot) << "the index step was never seen";
    EXPECT_EQ(messages.last().text, admin::text::importDone);
    delete window;
    refs().con1 = nullptr;
}
