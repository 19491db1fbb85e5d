// Must not compile: the build refuses Qt Test's waits in test code, where inside a GoogleTest body
// they would return silently on timeout.
#include "TestSupport.h"

void waitsWithQtTest()
{
    bool done = false;
    QTRY_VERIFY(done);
}
