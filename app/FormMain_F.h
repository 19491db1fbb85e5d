#pragma once

#include "Services.h"

#include <QMainWindow>
#include <QPointer>

class QLabel;
class QMdiArea;
class QMenu;
class QTimer;

namespace Ui {
class FormMain;
}

namespace chouhao {

class Tlogin;
class TBigScreen;

// The MDI frame: background picture, menu, credits menu, status bar with the summary and clock
// panels. It owns the start-up password window and every child window.
class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Restores the child window of that name, if one is open; the name's letter case counts.
    bool RestoreChild(const QString& name);

    void tmr1Timer();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();

    // Asked by a later copy of the program: restored, raised and active, the start-up password
    // window still in front while it is open.
    void comeToFront();

    Tlogin* loginWindow() const { return m_login; }
    QMdiArea* mdiArea() const;
    TBigScreen* bigScreen() const;

signals:
    // Passed on from whichever draw window stores an order, for the big screen.
    void orderStored(const QString& uid, const QString& username, const QString& group, int order);
    void drawnOnBehalf(const QString& group, const QStringList& uids);
    void groupChosen(const QString& group);
    void commitmentChanged();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What each window the shell opens works with.
    Services services() const;
    void FormCreate();
    void createBackground();
    void createStatusBar();
    void createContextMenu();
    void connectActions();
    QWidget* openChild(const QString& name);

    Ui::FormMain* m_ui;
    QLabel* m_img1 = nullptr;
    QLabel* m_panel0 = nullptr;
    QLabel* m_panel1 = nullptr;
    QMenu* m_pm1 = nullptr;
    QTimer* m_tmr1 = nullptr;
    Tlogin* m_login = nullptr;
    QPointer<TBigScreen> m_bigScreen;
};

} // namespace chouhao
