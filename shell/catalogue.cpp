/*
 * Gets the application ready and then makes its windows, in steps that main runs once the
 * application object exists. Translations are loaded first, then the title, icon and database hook
 * are set, and the windows come last, so their constructors already find these in place.
 */
#include "catalogue.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "data/schemaversion.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/ui/application.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"
#include "tables/addboss.h"
#include "tables/addbox.h"
#include "tables/addbrigads.h"
#include "tables/adddrivers.h"
#include "tables/addgruztrans.h"
#include "tables/addkatgpers.h"
#include "tables/addmasters.h"
#include "tables/addpasstrnsp.h"
#include "tables/addpersonal.h"
#include "tables/addremonts.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace shell {

// Registers the resources itself, so callers need no set-up; the about window calls it again for
// its picture, and repeated registration does no harm.
QIcon applicationIcon()
{
    initIconResources();
    QIcon icon;
    // Size 16, for example, gives icon-16.png. Stating the size lets QIcon choose a fitting image
    // without loading every file.
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/avtoreestr/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

void loadQtTranslations()
{
    // "qt" stands for Qt's modules' catalogues together (qtbase and the rest).
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Installing does not pass ownership: the application, as parent, keeps the translator alive.
    // When no catalogue loads, it is deleted and Qt's built-in texts stay.
    if (translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void initialise()
{
    ui::Application->setTitle(QStringLiteral("Avtoreestr"));
    ui::Application->setIcon(applicationIcon());
    // A database older than the program is said once, on standard error.
    db::TADOConnection::setOpenedHook(data::noteOlderSchema);
}

bool createWindows()
{
    return ui::Application->createForms([] {
        ui::TApplication &app = *ui::Application;
        app.createForm(Form1);
        app.createForm(Form2);
        app.createForm(Form3);
        app.createForm(Form4);
        // Form5 to Form14 are the dialogs Form2 opens; it reads these pointers at click time, so
        // they may be made after it.
        app.createForm(Form5);
        app.createForm(Form6);
        app.createForm(Form7);
        app.createForm(Form8);
        app.createForm(Form9);
        app.createForm(Form10);
        app.createForm(Form11);
        app.createForm(Form12);
        app.createForm(Form13);
        app.createForm(Form14);
    });
}

} // namespace shell
