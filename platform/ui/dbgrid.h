#pragma once
// The data-aware grid: shows the rows of its data source's dataset around
// the current row and edits them in place. It asks the dataset only for the
// rows on screen.
#include <QAbstractScrollArea>

#include "platform/db/datasource.h"

namespace ui {

class TDBGrid : public QAbstractScrollArea, private db::DataObserver {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    db::TDataSource *dataSource() const { return dataSource_; }
    void setDataSource(db::TDataSource *ds);

private:
    void dataEvent(db::DataEvent event, int info) override;

    db::TDataSource *dataSource_ = nullptr;
};

} // namespace ui
