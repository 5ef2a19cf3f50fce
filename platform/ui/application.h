#pragma once
// The application object: title, icon, the forms it owns in creation
// order, the message loop and the default failure handling.
#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QVector>
#include <functional>

#include "platform/ui/form.h"

namespace ui {

class TForm;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    QString title() const { return title_; }
    void setTitle(const QString &title);
    QIcon icon() const { return icon_; }
    void setIcon(const QIcon &icon);

    // The first form created; never changes afterwards.
    TForm *mainForm() const { return mainForm_; }
    const QVector<TForm *> &forms() const { return forms_; }

    // Makes one form, hidden, and stores it in its global reference. On a
    // failure the reference stays empty and the failure leaves this call.
    template <class T>
    void createForm(T *&reference)
    {
        reference = nullptr;
        T *form = new T(parentForNewForm());
        adopt(form);
        reference = form;
    }

    // Runs `create` (a series of createForm calls). A failure shows the
    // last-resort report and destroys the forms made so far; returns false then.
    bool createForms(const std::function<void()> &create);

    // Shows the main form and runs the message loop until terminated, then
    // hides every form and destroys them in reverse creation order.
    int run();
    void terminate();
    bool terminated() const { return terminated_; }
    void destroyForms();

    // The default failure handling; call only inside a catch block.
    void handleException(QObject *sender) noexcept;

    // Event dispatch catch point.
    bool notify(QObject *receiver, QEvent *event) override;

protected:
    // A locale change announced to the application reloads the format settings.
    bool event(QEvent *event) override;

public:

    // Minimising the main form hides the others; restoring brings them back.
    void mainFormMinimized();
    void mainFormRestored();
    // Minimises the whole application, as minimising the main form does:
    // what a minimised modal window does, so that it comes back with the
    // application's one taskbar entry.
    void minimize();
    // And back, when a minimised modal window is brought back by itself.
    void restore();
    // What a modal window's own state change means for the application.
    void modalWindowStateChanged(QWidget *window, Qt::WindowStates old);

private:
    QWidget *parentForNewForm() const;
    void adopt(TForm *form);

    QString title_;
    QIcon icon_;
    TForm *mainForm_ = nullptr;
    QVector<TForm *> forms_;
    QVector<QPointer<TForm>> hiddenByMinimize_;
    bool terminated_ = false;
    bool running_ = false; // inside run()'s message loop
    bool minimizing_ = false; // asked the window manager to minimise the main form
};

// The one application object, while it exists.
extern TApplication *Application;

// The program file's name without its folder, for the last-resort report.
QString moduleName();

} // namespace ui
