#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

// Tests that touch widgets, timers or processes need an application object;
// the offscreen platform keeps them independent of a display.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // Same as the program: numbers in C functions always use a point.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
