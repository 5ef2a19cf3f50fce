#pragma once
// The record navigator: a row of buttons that move through, edit, post,
// cancel, delete and refresh its data source's dataset.
#include <QWidget>

#include "platform/db/datasource.h"

class QAbstractButton;

namespace ui {

class TDBNavigator : public QWidget, private db::DataObserver {
    Q_OBJECT
    // Comma-separated button names, e.g. "nbFirst,nbPrior,nbNext,nbLast".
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
    void setVisibleButtonsText(const QString &names);
    bool flat() const { return flat_; }
    void setFlat(bool on) { flat_ = on; }

    // The button's widget, or null when it is not visible.
    QAbstractButton *button(Button b) const;

private:
    void dataEvent(db::DataEvent event, int info) override;

    db::TDataSource *dataSource_ = nullptr;
    QString visible_ = "nbFirst,nbPrior,nbNext,nbLast,nbInsert,nbDelete,nbEdit,nbPost,nbCancel,nbRefresh";
    bool flat_ = false;
};

} // namespace ui
