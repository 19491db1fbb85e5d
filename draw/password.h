#pragma once

#include "Services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class pass;
}

namespace chouhao {

class OperatorPassword;

// The management password window: a small stay-on-top window owned by the draw window that
// opened it, so it is freed with that window; it tells that window by `passwordAccepted`.
class Tpass : public QWidget
{
    Q_OBJECT
public:
    explicit Tpass(const Services& services, QWidget* owner);
    ~Tpass() override;

    void edt1KeyDown(int key);
    void btn1Click();

signals:
    // The typed password was right; the window closes after this.
    void passwordAccepted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Services m_services;
    void placeOverMainWindow();

    std::unique_ptr<Ui::pass> ui;
    OperatorPassword* m_password;
};

} // namespace chouhao
