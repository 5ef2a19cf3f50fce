#pragma once
// A compact, engine-neutral encoding of one fetched row: a tag byte per
// value, then its bytes. Rows stay in this form until a value is shown, so
// keeping many fetched rows costs little more than their data.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstring>

namespace db {

struct RawValue {
    enum Kind : char { Null = 0, Int = 1, Real = 2, Text = 3, Blob = 4 };
    Kind kind = Null;
    qint64 i = 0;
    double d = 0;
    QByteArrayView bytes; // UTF-8 for Text

    QString text() const { return QString::fromUtf8(bytes); }
};

class RawRecordWriter {
public:
    // Encoded sizes, so a caller can reserve a row's exact length.
    static constexpr int kNullSize = 1;
    static constexpr int kNumberSize = 1 + 8;
    static constexpr int kBytesHeaderSize = 1 + 4;

    explicit RawRecordWriter(int reserve = 64)
        : buf_(qMax(reserve, 1), Qt::Uninitialized), data_(buf_.data()), cap_(buf_.size())
    {
    }
    void addNull() { *room(kNullSize) = char(RawValue::Null); }
    void addInt(qint64 v) { putFixed(RawValue::Int, &v); }
    void addReal(double v) { putFixed(RawValue::Real, &v); }
    void addText(const char *p, qint32 n) { addBytes(RawValue::Text, p, n); }
    void addBlob(const char *p, qint32 n) { addBytes(RawValue::Blob, p, n); }
    QByteArray take()
    {
        buf_.truncate(len_);
        data_ = nullptr;
        cap_ = len_ = 0;
        return std::move(buf_);
    }

private:
    // Written through a raw pointer: QByteArray::append costs more than the copy.
    char *room(qsizetype n)
    {
        if (n > cap_ - len_)
            grow(qMax(2 * cap_, len_ + n));
        char *p = data_ + len_;
        len_ += n;
        return p;
    }
    void grow(qsizetype cap)
    {
        buf_.resize(cap);
        data_ = buf_.data();
        cap_ = cap;
    }
    void putFixed(RawValue::Kind k, const void *v)
    {
        char *p = room(kNumberSize);
        *p = char(k);
        std::memcpy(p + 1, v, 8);
    }
    void addBytes(RawValue::Kind k, const char *p, qint32 n)
    {
        const qint32 len = qMax(n, 0);
        char *q = room(kBytesHeaderSize + len);
        *q = char(k);
        std::memcpy(q + 1, &n, sizeof n);
        if (len > 0)
            std::memcpy(q + kBytesHeaderSize, p, size_t(len));
    }
    QByteArray buf_;
    char *data_ = nullptr;
    qsizetype cap_ = 0, len_ = 0;
};

// Writes one encoded row into memory the caller has sized exactly, by the
// sizes above.
class RawRecordSink {
public:
    explicit RawRecordSink(char *p) : p_(p) {}
    void addNull() { *p_++ = char(RawValue::Null); }
    void addInt(qint64 v) { putFixed(RawValue::Int, &v); }
    void addReal(double v) { putFixed(RawValue::Real, &v); }
    void addText(const char *p, qint32 n) { addBytes(RawValue::Text, p, n); }
    void addBlob(const char *p, qint32 n) { addBytes(RawValue::Blob, p, n); }
    char *end() const { return p_; }

private:
    void putFixed(RawValue::Kind k, const void *v)
    {
        *p_ = char(k);
        std::memcpy(p_ + 1, v, 8);
        p_ += RawRecordWriter::kNumberSize;
    }
    void addBytes(RawValue::Kind k, const char *p, qint32 n)
    {
        *p_ = char(k);
        std::memcpy(p_ + 1, &n, sizeof n);
        p_ += RawRecordWriter::kBytesHeaderSize;
        if (n > 0) {
            std::memcpy(p_, p, size_t(n));
            p_ += n;
        }
    }
    char *p_;
};

// Value `column` of an encoded row; a Null value past the end.
RawValue rawValueAt(const QByteArray &record, int column);

} // namespace db
