#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class setpass;
}

namespace chouhao {

// The password change window: the current password once, the new one twice.
class Tsetpass : public QWidget
{
    Q_OBJECT
public:
    explicit Tsetpass(QWidget* parent = nullptr);
    ~Tsetpass() override;

    void btn1Click();

private:
    std::unique_ptr<Ui::setpass> m_ui;
};

} // namespace chouhao
