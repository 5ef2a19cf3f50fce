/*
 * Observes a data source and rewrites the label from its dataset's position and count, both on a
 * change of source and on the dataset's events.
 */
#include "recordlabel.h"

#include "platform/db/dataset/adotable.h"

namespace ui {

TRecordLabel::TRecordLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAccessibleName(QString());
}

TRecordLabel::~TRecordLabel()
{
    // dataSource_ is a QPointer, so it is already null if the source was destroyed first.
    if (dataSource_)
        dataSource_->removeObserver(this);
}

void TRecordLabel::setDataSource(db::TDataSource *ds)
{
    if (db::TDataSource::relink(dataSource_, ds, this))
        follow();
}

QString TRecordLabel::placeText(std::optional<qint64> place, std::optional<qint64> count)
{
    // A count of zero wins over any place.
    if (count && *count == 0)
        return QStringLiteral("Записей нет");
    // Places count from zero: place 4 of 41 reads "Запись 5 из 41", and an unknown place reads
    // "?".
    const QString at = place ? QString::number(*place + 1) : QStringLiteral("?");
    if (!count)
        return QStringLiteral("Запись %1").arg(at);
    return QStringLiteral("Запись %1 из %2").arg(at).arg(*count);
}

void TRecordLabel::dataEvent(db::DataEvent event, int)
{
    if (event != db::DataEvent::UpdateRecord)
        follow();
}

void TRecordLabel::follow()
{
    db::TADOTable *t = dataSource_ ? dataSource_->dataSet() : nullptr;
    const QString now = t && t->active() ? placeText(t->recNo(), t->recordCount()) : QString();
    // An unchanged text stops here, so repeated events do not set the accessible name again.
    if (now == text())
        return;
    setText(now);
    setAccessibleName(now);
}

} // namespace ui
