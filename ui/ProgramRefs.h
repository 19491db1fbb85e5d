#pragma once

#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QWidget>

namespace chouhao {

class Database;

// The program-wide references: the main window, the draw window and the shared connection con1
// with the summary panel it feeds. Everything else a window needs comes through its constructor or
// a signal.
struct ProgramRefs
{
    QPointer<QWidget> mainWindow;
    QPointer<QWidget> drawWindow;
    QPointer<QLabel> summaryPanel; // status bar panel 0
    Database* con1 = nullptr; // owned by the start-up password window
};

ProgramRefs& refs();
// The shared connection; throws when the start-up password window has not made it.
Database& con1();

// Shows a child window inside the MDI area, centred in it and moved to be fully visible where it
// fits, with a fixed single border, a system menu and a minimise button; it frees itself when
// closed. With `remember` (windows whose size nothing fixes) it can be resized instead, and opens
// where it was last closed, as [windows] `remember` in the settings file keeps it. Without an area
// (tests of a single window) it shows as a window of its own, with the same behaviour.
void showAsChild(QWidget* window, QMdiArea* area = nullptr, const QString& remember = QString());

// Shows an open window again in front of the others: restored when minimised, raised and active;
// inside an MDI area, as the area's active child window.
void bringToFront(QWidget* window);

// The main window's MDI area, when there is a main window.
QMdiArea* mainArea();

// Writes the summary panel, when there is one.
void setSummaryPanel(const QString& text);

} // namespace chouhao
