#pragma once
// Runs a step that shows a modal window and checks, inside the window's
// own loop, that it is the window expected. Whatever modal window opened
// is closed afterwards, so a wrong window, a window that is not modal or no
// window at all fails within seconds instead of hanging the test.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/ui/form.h"

namespace modal {

// Every visible modal top-level window, innermost (last shown) first.
inline QList<QWidget *> openModalWindows()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal())
            out << w;
    if (QWidget *front = QApplication::activeModalWidget(); front && out.removeOne(front))
        out.prepend(front);
    return out;
}

inline void closeAll()
{
    for (int guard = 0; guard < 10; ++guard) {
        const QList<QWidget *> open = openModalWindows();
        if (open.isEmpty())
            return;
        for (QWidget *w : open) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->done(QMessageBox::Cancel);
            else if (auto *form = qobject_cast<ui::TForm *>(w); form && form->showingModal())
                form->setModalResult(ui::mrCancel);
            else
                w->close();
        }
    }
}

inline QString nameOf(const QWidget *w)
{
    if (!w)
        return QStringLiteral("no window");
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// Calls `open`, which returns when the modal window it showed is closed.
// Once `expected` is the active modal window, `inside` runs in its loop.
// Returns what went wrong, or an empty text.
inline QString run(QWidget *expected, const std::function<void()> &open, const std::function<void()> &inside,
                   int timeoutMs = 5000)
{
    QString problem;
    bool ran = false;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ran)
            return;
        QWidget *front = QApplication::activeModalWidget();
        if (front && front != expected) {
            poll.stop();
            problem = nameOf(front) + QStringLiteral(" opened instead of ") + nameOf(expected);
            closeAll();
            return;
        }
        if (front == expected && QApplication::activeWindow() == expected) {
            poll.stop();
            ran = true;
            inside();
            closeAll();
            return;
        }
        if (clock.elapsed() > timeoutMs) {
            poll.stop();
            problem = front ? nameOf(expected) + QStringLiteral(" was shown but never became active")
                            : QStringLiteral("no modal window appeared");
            closeAll();
        }
    });
    poll.start(5);
    open();
    poll.stop();
    if (!ran && problem.isEmpty()) {
        problem = expected && expected->isVisible() ? nameOf(expected) + QStringLiteral(" was shown, but not modally")
                                                    : QStringLiteral("no modal window was shown");
        if (expected)
            expected->hide();
    }
    closeAll();
    return problem;
}

} // namespace modal
