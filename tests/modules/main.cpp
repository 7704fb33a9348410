// The module tests run on the thread of a QCoreApplication, as the modules
// do on the widget thread, so that their timers and queued work run.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "modules/modulebase.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    qRegisterMetaType<EBoardStatus>();
    qRegisterMetaType<EPortStatus>();
    qRegisterMetaType<ModuleBasePtr>("ModuleBasePtr");
    return RUN_ALL_TESTS();
}
