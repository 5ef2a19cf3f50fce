#pragma once
// Passes a dataset's changes to its data-aware controls and their requests
// back. Observers are plain interfaces, not signals, because an observer may
// throw (writing a grid cell's text can fail) and that must reach the caller.
#include <QObject>
#include <QPointer>
#include <QVector>

namespace db {

class TADOTable;

enum class DataEvent {
    ActiveChanged,  // opened or closed
    LayoutChanged,  // columns changed
    DataSetChanged, // rows or position changed in an unknown way
    Scrolled,       // current row moved; info = distance when known
    RecordChanged,  // values of the current row changed; info = column or -1
    StateChanged,   // browse / edit / insert
    UpdateRecord,   // write pending input into the row now
};

class DataObserver {
public:
    virtual ~DataObserver() = default;
    virtual void dataEvent(DataEvent event, int info) = 0;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *parent = nullptr);
    ~TDataSource() override;

    TADOTable *dataSet() const { return dataSet_; }
    void setDataSet(TADOTable *ds);
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool on) { autoEdit_ = on; }
    bool enabled() const { return enabled_; }

    void addObserver(DataObserver *o);
    void removeObserver(DataObserver *o);
    // Moves `observer`, whose data source `slot` holds, to `to`; false when
    // it is already there.
    static bool relink(QPointer<TDataSource> &slot, TDataSource *to, DataObserver *observer);

    // Puts a browsing dataset into editing when AutoEdit allows it.
    void edit();

    void dispatch(DataEvent event, int info);

private:
    TADOTable *dataSet_ = nullptr;
    bool autoEdit_ = true;
    bool enabled_ = true;
    QVector<DataObserver *> observers_;
};

} // namespace db
