#pragma once

#include <QLabel>
#include <QMdiArea>
#include <QPointer>
#include <QWidget>

namespace chouhao {

class Database;

// The program-wide references: the main window, the start-up password window (owner of the
// shared connection con1) and the draw window. Set by the shell, read by every window.
struct ProgramRefs
{
    QPointer<QWidget> mainWindow;
    QPointer<QWidget> loginWindow;
    QPointer<QWidget> drawWindow;
    QPointer<QMdiArea> mdiArea;      // where child windows live
    QPointer<QLabel> summaryPanel;   // status bar panel 0
    Database* con1 = nullptr;        // owned by the start-up password window
};

ProgramRefs& refs();
// The shared connection; throws when the start-up password window has not made it.
Database& con1();

// Shows a child window inside the main window, centred on it, with a fixed single border, a
// system menu and a minimise button; it frees itself when closed. Without a main window (tests of
// a single window) it shows as a window of its own, with the same behaviour.
void showAsChild(QWidget* window);

// Writes the summary panel, when there is one.
void setSummaryPanel(const QString& text);

} // namespace chouhao
