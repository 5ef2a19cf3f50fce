#pragma once
// The whole program in a test: the application object, the fourteen windows,
// and the demo database in a temporary folder with its data-link file.
#include <QtTest>

#include "data/enterprise.h"
#include "db/fixture.h"
#include "platform/ui/application.h"
#include "shell/catalogue.h"
#include "ui/boxes.h"

struct AppFixture : DbFixture {
    // With `withSample` the demo rows are there; otherwise the tables are empty.
    explicit AppFixture(bool withSample = true, bool withDataLink = true)
    {
        data::createSqliteDatabase(dbPath, withSample);
        if (withDataLink)
            writeStandardDataLink();
        created = shell::createWindows();
    }
    ~AppFixture() { ui::Application->destroyForms(); }
    bool created = false;
};

// A Qt Test main that runs the tests under our application object.
#define AV_APP_TEST_MAIN(TestObject)                                      \
    int main(int argc, char **argv)                                       \
    {                                                                     \
        ui::TApplication app(argc, argv);                                 \
        shell::initialise();                                              \
        TestObject tc;                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                        \
        return QTest::qExec(&tc, argc, argv);                             \
    }
