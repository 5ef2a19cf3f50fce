/*
 * Links one dataset to a list of observers that it does not own. setDataSet moves the registration
 * from the old dataset to the new one and then announces the change; dispatch passes events on in
 * the order the observers were added.
 */
#include "datasource.h"

#include "platform/db/dataset/adotable.h"

namespace db {

TDataSource::TDataSource(QObject *parent) : QObject(parent) {}

TDataSource::~TDataSource()
{
    // With a dataset set, observers still registered get a last ActiveChanged here, when dataSet()
    // is already null.
    setDataSet(nullptr);
}

void TDataSource::setDataSet(TADOTable *ds)
{
    if (dataSet_ == ds)
        return;
    if (dataSet_)
        dataSet_->detach(this);
    dataSet_ = ds;
    if (dataSet_)
        dataSet_->attach(this);
    dispatch(DataEvent::ActiveChanged, 0);
}

void TDataSource::addObserver(DataObserver *o)
{
    if (!observers_.contains(o))
        observers_.append(o);
}

void TDataSource::removeObserver(DataObserver *o)
{
    observers_.removeAll(o);
}

bool TDataSource::relink(QPointer<TDataSource> &slot, TDataSource *to, DataObserver *observer)
{
    if (slot == to)
        return false;
    // A QPointer reads null once its source is destroyed, so only a living source is asked to
    // forget the observer.
    if (slot)
        slot->removeObserver(observer);
    slot = to;
    if (slot)
        slot->addObserver(observer);
    return true;
}

void TDataSource::edit()
{
    if (autoEdit_ && dataSet_ && dataSet_->state() == DataSetState::Browse)
        dataSet_->edit();
}

void TDataSource::dispatch(DataEvent event, int info)
{
    const auto obs = observers_; // an observer may detach while notified
    for (DataObserver *o : obs)
        if (observers_.contains(o))
            o->dataEvent(event, info);
}

} // namespace db
