#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace chouhao {

// "星期日" … "星期六"; Qt numbers the days from Monday (1) to Sunday (7).
QString weekdayName(const QDate& date);

// The clock panel: the date and time, two blanks, the weekday and one blank.
QString clockText(const QDateTime& time);

// The notice window's fixed text, line by line.
QStringList noticeLines(const QString& contactEmail);

// The context menu's credit lines.
QStringList creditLines(const QString& contactEmail);

} // namespace chouhao
