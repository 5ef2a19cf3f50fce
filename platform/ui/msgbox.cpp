#include "msgbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include "platform/rtl/russiantext.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/windowmanager.h"

namespace ui {

namespace {

// A box placed in the middle of its screen once it has its final size,
// which it takes only as it is shown (a long text wraps then), and kept off
// the taskbar like every secondary window.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    QWidget *placeOn = nullptr;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        // The box keeps this size, and the window manager, asked for its
        // frame first, draws a fixed window's frame.
        setFixedSize(size());
        const QScreen *screen = placeOn ? placeOn->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QMargins frame = frameBeforeMap(this);
            const QPoint outerAt = TForm::centredPosition(screen->availableGeometry(), size().grownBy(frame));
            setGeometry(QRect(outerAt + QPoint(frame.left(), frame.top()), size()));
        }
        keepOffTaskbar(this);
    }

    void changeEvent(QEvent *event) override
    {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange && Application)
            Application->modalWindowStateChanged(this, static_cast<QWindowStateChangeEvent *>(event)->oldState());
    }
};

// Runs a box modal over every window of the application and gives the
// focus back to the window that was active before it.
int runBox(Box &box, QWidget *placeOn)
{
    QPointer<QWidget> previous = windowToReturnTo();
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowIcon(QApplication::windowIcon());
    box.placeOn = placeOn;
    const int answer = box.exec();
    returnTo(previous);
    return answer;
}

} // namespace

void showErrorBox(const QString &message, const QString &description)
{
    const QString title = Application ? Application->title() : QApplication::applicationDisplayName();
    Box box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setAccessibleDescription(description.isEmpty() ? QString() : QStringLiteral("Ошибка. ") + description);
    box.button(QMessageBox::Ok)->setAccessibleDescription(QStringLiteral("Закрыть сообщение"));
    runBox(box, QApplication::activeWindow());
}

bool confirmDelete()
{
    Box box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancel"));
    box.setAccessibleDescription(rtl::russianText(box.windowTitle()) + QStringLiteral(". ")
                                 + rtl::russianText(box.text()));
    box.button(QMessageBox::Ok)->setAccessibleDescription(QStringLiteral("Удалить запись"));
    box.button(QMessageBox::Cancel)->setAccessibleDescription(QStringLiteral("Оставить запись"));
    return runBox(box, nullptr) == QMessageBox::Ok;
}

// The address is padded to two hex digits per byte: on a 64-bit system 0x4a1f appears as
// 0000000000004A1F. A message without a final full stop gets one; an empty message adds nothing
// after the first line.
QString lastResortText(const QString &className, const QString &module, const void *address,
                       const QString &message)
{
    QString text = QStringLiteral("Exception %1 in module %2 at %3.\n")
                       .arg(className, module,
                            QStringLiteral("%1").arg(quintptr(address), int(sizeof(void *) * 2), 16,
                                                     QLatin1Char('0')).toUpper());
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
        return text + message + QLatin1Char('.');
    return text + message;
}

void showLastResort(const QString &text)
{
    Box box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // The message follows the line that names the failure and its place.
    QString message = text.mid(text.indexOf(u'\n') + 1);
    if (message.endsWith(u'.'))
        message.chop(1);
    QString russian = rtl::russianText(box.windowTitle());
    if (const QString said = rtl::russianText(message); !said.isEmpty())
        russian += QStringLiteral(". ") + said;
    box.setAccessibleDescription(russian);
    runBox(box, nullptr);
}

} // namespace ui
