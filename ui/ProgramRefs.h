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

// Shows a child window inside the MDI area, centred in it, with a fixed single border, a system
// menu and a minimise button; it frees itself when closed. Without an area (tests of a single
// window) it shows as a window of its own, with the same behaviour.
void showAsChild(QWidget* window, QMdiArea* area = nullptr);

// Writes the summary panel, when there is one.
void setSummaryPanel(const QString& text);

} // namespace chouhao
