// The saver suite's application object: views are windows, so a GUI application.
#include <QGuiApplication>

#include <memory>

namespace tavimora::test {

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    return std::make_unique<QGuiApplication>(argc, argv);
}

}
