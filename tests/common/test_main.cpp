// One main for every test executable: a real application object (offscreen in ctest), so
// widgets and the event dispatch behave as in the program.
#include "ErrorReport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    chouhao::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
