/*
 * Supplies the shell's display text, the clock line, the notice and the credits, and looks up the
 * background picture. The text functions keep no state: they work from their arguments and fixed
 * strings, and the contact address is passed in by the caller.
 */
#include "ShellText.h"

#include "AppPaths.h"
#include "ContestSummary.h"
#include "Error.h"

#include <QDir>
#include <QFont>
#include <QImageReader>

namespace chouhao {

QString weekdayName(const QDate& date)
{
    static const char* const names[] = { "星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日" };
    const int day = date.dayOfWeek();
    // Monday is 1 and the array starts at 0, so Sunday, 7, reads names[6]. An invalid date gives
    // day 0 and so an empty name instead of a read before the array.
    return day >= 1 && day <= 7 ? QString::fromUtf8(names[day - 1]) : QString();
}

QString clockText(const QDateTime& time)
{
    // The closing blank keeps the weekday off the edge of the right-aligned clock panel.
    return formatTimeText(time) + QStringLiteral("  ") + weekdayName(time.date()) + QStringLiteral(" ");
}

QStringList backgroundCandidates()
{
    QStringList list { QDir(AppPaths::programDir()).filePath(QStringLiteral("bg.jpg")) };
    const QString cwd = QDir::current().absoluteFilePath(QStringLiteral("bg.jpg"));
    if (QDir::cleanPath(cwd) != QDir::cleanPath(list.front()))
        list << cwd;
    return list;
}

QImage loadBackground(const QStringList& candidates)
{
    QStringList failures;
    for (const QString& path : candidates) {
        QImageReader reader(path);
        const QImage image = reader.read();
        if (!image.isNull())
            return image;
        failures << QStringLiteral("无法加载图片“%1”：%2").arg(QDir::toNativeSeparators(path), reader.errorString());
    }
    throw Error(failures.join(QStringLiteral("\r\n")));
}

QStringList noticeLines(const QString& contactEmail)
{
    // The full-width blank, as wide as one Chinese character; two of them indent a paragraph
    // below.
    const QString ideographicSpace(QChar(0x3000));
    // Sentences run on from one entry to the next, so the order matters and a longer wording may
    // need its line breaks moved. The empty entry is a blank line.
    return {
        QStringLiteral("    本软件为免费软件，无需任何条件即可使用100％的功能。如果您觉得本软件"),
        QStringLiteral("给您带来有价值的帮助，并愿意提供一些资金支持的话， 请选择捐助，我对您的"),
        QStringLiteral("支持表示衷心的感谢。"),
        ideographicSpace + ideographicSpace
            + QStringLiteral("请注意这是完全自愿的，您完全有权利决定捐助与否和捐助金额。我的建议是"),
        QStringLiteral("： 至少 10 元 (人民币)"),
        QStringLiteral("捐助用户请给我发一封Email，里面说明您的EMAIL和捐助金额，以便我知道您的捐"),
        QStringLiteral("助。邮箱：") + contactEmail + QStringLiteral(" 我收到汇款和Email后，第一时间通知您，并将您的"),
        QStringLiteral("Email保存下来。"),
        QStringLiteral("   对于捐助的朋友，我会尽可能的提供以下支持："),
        QStringLiteral("      >软件或技术上的支持"),
        QStringLiteral("      >软件使用手把手的帮助"),
        QStringLiteral("      >软件中留下你的大名"),
        QString(),
        QStringLiteral(" 捐助方法：直接支付到支付宝账号：") + contactEmail,
    };
}

QStringList creditLines(const QString& contactEmail)
{
    // The main window turns each entry into one menu item, so an added string shows up as another
    // item.
    return { QStringLiteral("程序作者：Quendral"), QStringLiteral("QQ:Varnoth"),
             QStringLiteral("Email:") + contactEmail, QStringLiteral("承接各类软件订制") };
}

} // namespace chouhao
