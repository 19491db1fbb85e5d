#pragma once

#include "GroupView.h"
#include "RollingDigits.h"
#include "Services.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QScreen;
class QTimer;

namespace Ui {
class bigscreen;
}

namespace chouhao {

// The big screen for the projector: a window of its own (no child of the main window's area) that
// shows the contest's title, the last stored draw, its order revealed by rolling numbers, and the
// group's orders drawn so far with the names, newest first. Before the first draw and between draws
// it shows the title and the group the desk works on. F11 puts it full screen on the screen it is on, Esc takes it
// back; the right button offers every screen. The screen is remembered in the settings file when it can be written.
class TBigScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TBigScreen(const Services& services, QWidget* parent = nullptr);
    ~TBigScreen() override;

    // Milliseconds on any steady clock; tests step it by hand.
    using AnimationClock = std::function<qint64()>;
    void setAnimationClock(AnimationClock clock);

    // A draw that is stored: shown at once, its order rolling in. Connected to the draw window's
    // signal, so nothing reaches this window before the store.
    void showDraw(const QString& uid, const QString& username, const QString& group, int order);
    // Between draws: the title, the group and its orders so far. Ignored while an order rolls in.
    void showGroup(const QString& group);
    // Orders drawn on behalf of the contestants `uids` of the group: listed with their names.
    void showBehalf(const QString& group, const QStringList& uids);
    // The open commitment to the draws, read again: its short form and the whole as a QR code in the
    // corner, so it can be announced and photographed before anyone draws; nothing while none is open.
    void showCommitment();
    // The contest's title, [contest] title in the settings file ("抽签" when it has none).
    static QString contestTitle();
    // Moves the reveal on to the clock's time; the frame timer calls it.
    void tick();
    bool revealing() const;

    void toggleFullScreen();
    void showFullScreenOn(QScreen* screen);

    // The screen remembered in the settings, or none.
    static QString rememberedScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Services m_services;
    void placeOnRememberedScreen();
    void remember();
    void fitFonts();
    void showHistory(bool withCurrent);
    bool readGroup(const QString& group);
    void fitHistory();
    void fitCommitment();

    std::unique_ptr<Ui::bigscreen> ui;
    AnimationClock m_clock;
    QTimer* m_frames = nullptr;
    screen::RollingDigits m_reveal;
    qint64 m_start = 0;
    bool m_revealing = false;
    QString m_uid;
    QString m_group;
    // The group's orders with names, newest first, the current draw included.
    std::vector<screen::NamedOrder> m_history;
    QStringList m_shownHistory;
    int m_groupSize = 0;
    std::vector<int> m_free;
    QStringList m_behalf; // the list shown in place of the order after draws on behalf
    QString m_commitment; // the open commitment, hex; empty while none is open
};

} // namespace chouhao
