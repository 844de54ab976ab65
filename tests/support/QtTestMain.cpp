// GoogleTest entry for window tests. Unless already on the test display, the
// program runs itself again under xvfb-test.sh; listing the tests needs no display.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "ui/ExitThreads.h"

namespace {

constexpr char kWrappedVariable[] = "BP_XVFB_WRAPPED";

bool ListingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (ListingOnly(argc, argv)) {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (!std::getenv(kWrappedVariable)) {
        setenv(kWrappedVariable, "1", 1);
        std::vector<char*> args;
        args.push_back(const_cast<char*>(BP_XVFB_TEST_WRAPPER));
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(BP_XVFB_TEST_WRAPPER, args.data());
        std::perror("xvfb-test.sh");
        return 127;
    }
    testing::InitGoogleTest(&argc, argv);
    ui::AwaitEndingThreadsAtExit();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
