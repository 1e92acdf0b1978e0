// One main for every test executable: a Qt application object of the kind the suite needs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace tavimora::test {
// A suite with windows defines this to make its own application object; the rest get a QCoreApplication.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) __attribute__((weak));
// A suite whose tests read pictures aside defines this: stops those reads and says whether all have ended.
bool endReads() __attribute__((weak));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (tavimora::test::makeApplication)
        app = tavimora::test::makeApplication(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const int status = RUN_ALL_TESTS();
    // As the application does: a read still running when the exit handlers tear Qt down would crash a
    // test that passed, so the process ends without them.
    if (tavimora::test::endReads && !tavimora::test::endReads()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
