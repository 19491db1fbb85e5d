// Backups in backup/: which copies the pruning removes, and that nothing else there is touched.
#include "TestSupport.h"

#include "Backup.h"
#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

using namespace chouhao;
using namespace chouhao::test;

namespace {

// Every file of a folder with its bytes.
std::map<QString, QByteArray> folderBytes(const QString& folder)
{
    std::map<QString, QByteArray> out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        out[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

void put(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

} // namespace

// The organiser's own files are never removed, whatever their names; copies dated later than the clock
// (it was ahead once) do not push out the copy just made; of the program's copies the newest 20 by the
// time in their names remain, the new one among them.
TEST(Backup, PruningKeepsForeignFilesAndTheNewCopy)
{
    Installation inst;
    const QString folder = backup::folderFor(inst.dataFile());
    ASSERT_TRUE(QDir().mkpath(folder));
    const char* const foreign[] = { "data-2019-old-contest.mdb",
                                    "data-0-keep.mdb",
                                    "notes.txt",
                                    "data-20190230-120000-000.mdb",
                                    "data-20190101-120000-000.mdb.bak",
                                    "data-20190101-120000-000-2.mdb" };
    for (const char* name : foreign)
        put(folder + QLatin1Char('/') + QLatin1String(name), QByteArray("organiser's ") + name);
    // 25 copies of the program's form, made while the clock was a year ahead.
    QStringList ahead;
    for (int i = 0; i < 25; ++i) {
        ahead << folder + QStringLiteral("/data-20270101-1200%1-000.mdb").arg(i, 2, 10, QLatin1Char('0'));
        put(ahead.last(), "ahead");
    }
    const std::map<QString, QByteArray> before = folderBytes(folder);

    const ClockOverride clock([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0, 5)); });
    const Result<QString> made = backup::make(inst.db());
    ASSERT_TRUE(made) << made.errorText().toStdString();
    EXPECT_EQ(QFileInfo(*made).fileName(), QStringLiteral("data-20260301-093000-005.mdb"));
    EXPECT_TRUE(succeeded(backup::check(*made, Installation::kKey)));

    const std::map<QString, QByteArray> after = folderBytes(folder);
    for (const char* name : foreign)
        EXPECT_EQ(after.count(QLatin1String(name)) ? after.at(QLatin1String(name)) : QByteArray("<gone>"),
                  before.at(QLatin1String(name)))
            << name;
    // The 19 newest copies from ahead, the new copy, the foreign files: nothing else.
    std::map<QString, QByteArray> expected;
    for (const char* name : foreign)
        expected[QLatin1String(name)] = before.at(QLatin1String(name));
    for (const QString& path : ahead.mid(6))
        expected[QFileInfo(path).fileName()] = "ahead";
    expected[QFileInfo(*made).fileName()]
        = after.count(QFileInfo(*made).fileName()) ? after.at(QFileInfo(*made).fileName()) : QByteArray("<gone>");
    EXPECT_EQ(after.size(), expected.size());
    for (const auto& [name, content] : expected) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(after.count(name));
        EXPECT_EQ(after.at(name), content);
    }

    // A second copy in the same millisecond gets the next one, in the same form.
    const Result<QString> again = backup::make(inst.db());
    ASSERT_TRUE(again) << again.errorText().toStdString();
    EXPECT_EQ(QFileInfo(*again).fileName(), QStringLiteral("data-20260301-093000-006.mdb"));
    EXPECT_TRUE(QFileInfo::exists(*again));
    EXPECT_EQ(folderBytes(folder).size(), expected.size());
}
