#include "dbgrid.h"

namespace ui {

TDBGrid::TDBGrid(QWidget *parent) : QAbstractScrollArea(parent) {}

TDBGrid::~TDBGrid()
{
    setDataSource(nullptr);
}

void TDBGrid::setDataSource(db::TDataSource *ds)
{
    if (dataSource_)
        dataSource_->removeObserver(this);
    dataSource_ = ds;
    if (dataSource_)
        dataSource_->addObserver(this);
}

void TDBGrid::dataEvent(db::DataEvent, int)
{
    viewport()->update();
}

} // namespace ui
