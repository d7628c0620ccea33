// The Qt backend's tests run with a QApplication on the thread that runs
// the dialogs (on the offscreen platform under ctest).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();  // listing needs no display
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
