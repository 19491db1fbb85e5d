#pragma once

// The parent's side of StopPoint.h: waiting for a child to say it stands at its point, letting it go
// on, or killing it there.

#include "TestSupport.h"

#include <QProcess>

#include <vector>

namespace chouhao::test {

// Only a guard against a child that never arrives: no test's outcome depends on it.
inline constexpr int kArrivalGuardMs = 300000;

// Waits until one of `children` reports "at POINT"; returns its index, or -1 after a failure when one
// ends first, says something else, or the guard runs out.
inline int nextArrival(const std::vector<QProcess*>& children, const char* point)
{
    int found = -1;
    const ::testing::AssertionResult arrived = waitFor(
        [&] {
            for (size_t i = 0; i < children.size(); ++i)
                if (children[i]->canReadLine() || children[i]->state() == QProcess::NotRunning) {
                    found = int(i);
                    return true;
                }
            return false;
        },
        kArrivalGuardMs);
    if (!arrived) {
        ADD_FAILURE() << "no child reached " << point << ": " << arrived.message();
        return -1;
    }
    QProcess& p = *children[size_t(found)];
    const QByteArray line = p.canReadLine() ? p.readLine() : QByteArray();
    if (line != QByteArray("at ") + point + '\n') {
        ADD_FAILURE() << "child " << found << " did not reach " << point << " but said \"" << line.toStdString()
                      << "\" and " << (p.state() == QProcess::NotRunning ? "ended" : "runs on") << ": "
                      << p.readAllStandardError().toStdString();
        return -1;
    }
    return found;
}

inline bool arrived(QProcess& child, const char* point)
{
    return nextArrival({ &child }, point) == 0;
}

// Lets a child that stands at its point go on.
inline void letGo(QProcess& child)
{
    child.write("go\n");
    EXPECT_TRUE(child.waitForBytesWritten(kArrivalGuardMs));
}

// Kills a child where it stands.
inline void killThere(QProcess& child)
{
    child.kill(); // SIGKILL
    EXPECT_TRUE(child.waitForFinished(kArrivalGuardMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was killed, not ended";
}

} // namespace chouhao::test
