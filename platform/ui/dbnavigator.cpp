#include "dbnavigator.h"

namespace ui {

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent) {}

TDBNavigator::~TDBNavigator()
{
    setDataSource(nullptr);
}

void TDBNavigator::setDataSource(db::TDataSource *ds)
{
    if (dataSource_)
        dataSource_->removeObserver(this);
    dataSource_ = ds;
    if (dataSource_)
        dataSource_->addObserver(this);
}

QString TDBNavigator::visibleButtonsText() const { return visible_; }
void TDBNavigator::setVisibleButtonsText(const QString &names) { visible_ = names; }
QAbstractButton *TDBNavigator::button(Button) const { return nullptr; }
void TDBNavigator::dataEvent(db::DataEvent, int) {}

} // namespace ui
