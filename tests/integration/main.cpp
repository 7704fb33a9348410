// The end-to-end tests run their modules on the thread of a
// QCoreApplication, as the program does on its widget thread.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/metatypes.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    registerMetaTypes();
    return RUN_ALL_TESTS();
}
