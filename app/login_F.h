#pragma once

#include "Database.h"

#include <QWidget>

class QCloseEvent;
class QKeyEvent;

namespace Ui {
class login;
}

namespace chouhao {

class OperatorPassword;

// The start-up password window. It owns the shared connection con1, so it lives, hidden, for the
// whole run once the password has been accepted.
class Tlogin : public QWidget
{
    Q_OBJECT
public:
    // `mainWindow` owns the window and is kept disabled until the password is accepted.
    explicit Tlogin(QWidget* mainWindow);
    ~Tlogin() override;

    Database& connection() { return m_con1; }

    void tClick();
    void btn1Click();
    void edt1KeyDown(QKeyEvent* event);
    // Whether the data file has a table or view of that name (letter case aside); says so when not.
    bool CheckRequiredTable(const QString& tableName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    Ui::login* m_ui;
    QWidget* m_mainWindow;
    Database m_con1;
    Query* m_qry1;
    OperatorPassword* m_password;
    bool m_inAttempt = false;
};

} // namespace chouhao
