#pragma once
// The record navigator: a row of buttons that move through, edit, post,
// cancel, delete and refresh its data source's dataset.
#include <QPointer>
#include <QVector>
#include <QWidget>

#include "platform/db/dataset/datasource.h"
#include "platform/ui/spokennote.h"

class QAbstractButton;

namespace ui {

class TNavButton;

class TDBNavigator : public QWidget, private db::DataObserver {
    Q_OBJECT
    // Comma-separated button names, e.g. "nbFirst,nbPrior,nbNext,nbLast".
    // The buttons always stand in the order of the Button enum.
    Q_PROPERTY(QString visibleButtons READ visibleButtonsText WRITE setVisibleButtonsText)
    Q_PROPERTY(bool flat READ flat WRITE setFlat)
public:
    enum Button { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel,
                  nbRefresh };
    Q_ENUM(Button)

    explicit TDBNavigator(QWidget *parent = nullptr);
    ~TDBNavigator() override;

    db::TDataSource *dataSource() const { return dataSource_; }
    void setDataSource(db::TDataSource *ds);

    QString visibleButtonsText() const;
    // An unknown name throws EConvertError and keeps the buttons as they were.
    void setVisibleButtonsText(const QString &names);
    bool flat() const { return flat_; }
    void setFlat(bool on);

    // The button's widget, or null when it is not visible.
    QAbstractButton *button(Button b) const;
    QVector<Button> visibleButtons() const { return visible_; }

    // What a screen reader was last told after a press.
    QString pressNews() const { return news_.text(); }

    // Does what pressing the button does; failures leave this call.
    void btnClick(Button b);

    // The button Space presses while the navigator has the focus.
    Button focusedButton() const { return focused_; }
    void setFocusedButton(Button b);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    friend class TNavButton;
    void dataEvent(db::DataEvent event, int info) override;
    void updateButtons();
    void layoutButtons();
    void announceFocusedButton(); // to a screen reader, while the navigator has the keys
    // After a press, to a screen reader: where the dataset now stands.
    void announcePress();
    QString standing() const;

    QPointer<db::TDataSource> dataSource_;
    QVector<Button> visible_;
    TNavButton *buttons_[nbRefresh + 1] = {};
    Button focused_ = nbFirst;
    bool flat_ = false;
    TSpokenNote news_;
};

} // namespace ui
