// The main of every test program: the tests, then a wait until every thread
// they caused has started, since a process that ends while a thread is still
// starting can die of it under Wine (see thread_start.h).
#include <gtest/gtest.h>

#include "supervision/thread_start.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    host::wait_for_threads_to_start();
    return result;
}
