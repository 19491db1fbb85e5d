#pragma once

#include "Services.h"

#include <QWidget>

#include <memory>

namespace Ui {
class setpass;
}

namespace chouhao {

class OperatorPassword;

// The password change window: the current password once, the new one twice.
class Tsetpass : public QWidget
{
    Q_OBJECT
public:
    explicit Tsetpass(const Services& services, QWidget* parent = nullptr);
    ~Tsetpass() override;

    void btn1Click();

private:
    Services m_services;
    std::unique_ptr<Ui::setpass> m_ui;
    OperatorPassword* m_password;
};

} // namespace chouhao
