#pragma once
// Where the current row stands, for a sighted user: «Запись 5 из 41», or
// «Запись 5» while the rows are not counted yet; empty with nothing open.
// It follows its data source's dataset, and a screen reader hears the same
// text as its name.
#include <QLabel>
#include <QPointer>

#include "platform/db/dataset/datasource.h"

namespace ui {

class TRecordLabel : public QLabel, private db::DataObserver {
    Q_OBJECT
public:
    explicit TRecordLabel(QWidget *parent = nullptr);
    ~TRecordLabel() override;

    db::TDataSource *dataSource() const { return dataSource_; }
    void setDataSource(db::TDataSource *ds);

    // The text for a dataset in this state.
    static QString placeText(std::optional<qint64> place, std::optional<qint64> count);

private:
    void dataEvent(db::DataEvent event, int info) override;
    void follow();

    QPointer<db::TDataSource> dataSource_;
};

} // namespace ui
