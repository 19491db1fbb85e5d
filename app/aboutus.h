#pragma once

#include "Services.h"

#include <QWidget>

class QKeyEvent;
class QCloseEvent;

namespace Ui {
class about;
}

namespace chouhao {

// The free-use notice: a fixed text that typing cannot change.
class Tabout : public QWidget
{
    Q_OBJECT
public:
    explicit Tabout(const Services& services, QWidget* parent = nullptr);
    ~Tabout() override;

    // Swallows typed characters (Enter and Backspace included); true when the key was eaten.
    bool mmo2KeyPress(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Services m_services;
    void FormClose(QCloseEvent* event);
    void fitLines();

    Ui::about* m_ui;
};

} // namespace chouhao
