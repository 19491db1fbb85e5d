#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace chouhao {

// "星期日" … "星期六"; Qt numbers the days from Monday (1) to Sunday (7).
QString weekdayName(const QDate& date);

// The clock panel: the date and time, two blanks, the weekday and one blank.
QString clockText(const QDateTime& time);

// Places to look for the background picture, first hit wins: the program's folder, then the
// working directory (a shortcut may start the program anywhere).
QStringList backgroundCandidates();

// Loads the first readable picture of `candidates`; throws chouhao::Error naming every place
// tried and why it failed.
QImage loadBackground(const QStringList& candidates);

// The notice window's fixed text, line by line.
QStringList noticeLines(const QString& contactEmail);

// The context menu's credit lines.
QStringList creditLines(const QString& contactEmail);


} // namespace chouhao
