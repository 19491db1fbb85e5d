// Must not compile: the build refuses Qt Test's waits inside GoogleTest bodies.
#include "TestSupport.h"

TEST(SilentWait, Refused)
{
    bool done = false;
    QTRY_VERIFY(done);
}
