#pragma once

#include <QDateTime>
#include <QObject>

namespace chouhao {

// Wrong operator passwords in a row make the next try wait: 1, 2, 4 … up to 30 seconds; a right
// one clears the count. There is one count for the program run, shared by every window that asks
// for the password, so closing and reopening a window (or changing windows) gives a guesser no
// fresh start. The time comes from the program clock, so a test can move it on.
class PasswordWait : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLongestSeconds = 30;

    static PasswordWait& instance();

    // The wait after that many wrong passwords in a row: 0, 1, 2, 4 … 30.
    static int secondsAfter(int failuresInARow);

    void failed();
    void succeeded();
    int failuresInARow() const { return m_failures; }
    // Whole seconds, rounded up, before the next try; 0 when a try may be made now.
    int secondsLeft() const;

signals:
    // A failure or a success changed the wait: windows showing it look again.
    void changed();

private:
    int m_failures = 0;
    mutable QDateTime m_from; // when the last failure's wait began
};

} // namespace chouhao
