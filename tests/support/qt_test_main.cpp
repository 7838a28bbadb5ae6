#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Saved profiles go to a folder of the test's own, never the user's.
    std::string config = "/tmp/pelworth-config-XXXXXX";
    if (::mkdtemp(config.data()) != nullptr) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
