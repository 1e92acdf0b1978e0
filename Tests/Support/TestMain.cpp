// One main for every test executable: a Qt application object of the kind the suite needs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <memory>

namespace tavimora::test {
// A suite with windows defines this to make its own application object; the rest get a QCoreApplication.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) __attribute__((weak));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (tavimora::test::makeApplication)
        app = tavimora::test::makeApplication(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
