#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QAbstractButton;
class QLabel;

namespace chouhao {

class Database;

// The operator password check that the start-up, management and password change windows share:
// the query-failure message or the window's own warning, and the wait after wrong passwords in a
// row (one count for the program run). While a try must wait, the window's OK button refuses
// input and its wait label says how long.
class OperatorPassword : public QObject
{
    Q_OBJECT
public:
    enum class Result { Accepted, Refused, Failed, Waiting };

    // `ok` and `waitLabel` are the window's; the window owns this helper too.
    OperatorPassword(QAbstractButton* ok, QLabel* waitLabel, QObject* parent);

    // A try must wait: the window's handler does nothing (Enter in a field comes here too).
    bool waiting() const;
    // Checks the typed text against table `password`. A failed statement shows the query-failure
    // message; a wrong password shows `refusedText` ("提示", warning icon) and starts the wait.
    Result check(Database& db, const QString& typed, const QString& refusedText, int defaultButton = 1);

    static QString waitText(int seconds);

private:
    void showWait();

    QPointer<QAbstractButton> m_ok;
    QPointer<QLabel> m_waitLabel;
    QTimer m_tick;
    bool m_blocking = false;
};

} // namespace chouhao
