#pragma once
// Answers the application's message boxes in tests: each box that opens
// is recorded (title, text, icon) and closed with the key the test chose.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVector>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultButton;
    QString said; // what a screen reader hears beside the text
};

class BoxAnswerer : public QObject {
public:
    // `keys` are pressed on the boxes in turn; the last one repeats.
    explicit BoxAnswerer(QVector<int> keys = {Qt::Key_Return}) : keys_(std::move(keys))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    void setKeys(QVector<int> keys) { keys_ = std::move(keys); }
    QVector<SeenBox> boxes;
    void clear() { boxes.clear(); }
    // Text of the only box seen, or a note of how many there were.
    QString only() const
    {
        if (boxes.size() != 1)
            return QStringLiteral("<%1 boxes>").arg(boxes.size());
        return boxes.first().text;
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last_.data())
            return;
        last_ = box;
        SeenBox s{box->windowTitle(), box->text(), box->icon(),
                  box->defaultButton() ? box->defaultButton()->text() : QString(), box->accessibleDescription()};
        boxes.append(s);
        const int key = keys_.isEmpty() ? Qt::Key_Return
                                        : keys_.at(qMin(qsizetype(boxes.size() - 1), keys_.size() - 1));
        QWidget *target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, Qt::Key(key));
        if (box->isVisible() && key == Qt::Key_Return && box->defaultButton())
            box->defaultButton()->click();
    }

    QVector<int> keys_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};
