// One main for every test executable: a real application object (offscreen in ctest), so
// widgets and the event dispatch behave as in the program.
#include "TestSupport.h"

#include "ErrorReport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // ctest lists the cases at its start, without a display: no application needed for that.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    chouhao::Application app(argc, argv);
    chouhao::test::installTestDefaults();
    return RUN_ALL_TESTS();
}
