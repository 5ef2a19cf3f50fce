#pragma once
// Failure kinds. Handlers never catch these; the application's catch points
// show them. The class names are what the last-resort report prints.
#include <QString>

namespace rtl {

class Exception {
public:
    explicit Exception(QString message) : msg_(std::move(message)) {}
    virtual ~Exception() = default;
    const QString &message() const { return msg_; }
    virtual const char *className() const { return "Exception"; }
    // Where it happened, told to a screen reader beside the message (the
    // entry box whose text failed: «Поле «Стаж»»); never shown.
    const QString &place() const { return place_; }
    void setPlace(QString place) { place_ = std::move(place); }

private:
    QString msg_;
    QString place_;
};

#define RTL_FAILURE_KIND(Name, Base)                                  \
    class Name : public Base {                                        \
    public:                                                           \
        using Base::Base;                                             \
        const char *className() const override { return #Name; }     \
    };

RTL_FAILURE_KIND(EAbort, Exception)
RTL_FAILURE_KIND(EConvertError, Exception)
RTL_FAILURE_KIND(EListError, Exception)
RTL_FAILURE_KIND(EDatabaseError, Exception)
RTL_FAILURE_KIND(EOleError, Exception)

// A failing call that carries a numeric failure code (HRESULT-like).
class EOleSysError : public EOleError {
public:
    EOleSysError(QString message, quint32 code) : EOleError(std::move(message)), code_(code) {}
    quint32 errorCode() const { return code_; }
    const char *className() const override { return "EOleSysError"; }

private:
    quint32 code_;
};

class EOleException : public EOleSysError {
public:
    using EOleSysError::EOleSysError;
    const char *className() const override { return "EOleException"; }
};

#undef RTL_FAILURE_KIND

// The generic failure code used when an engine reports no code of its own.
constexpr quint32 E_FAIL_CODE = 0x80004005u;

// Builds a provider failure's text: trailing control characters, blanks and
// full stops go; an empty result falls back to the system text, then to
// "OLE error XXXXXXXX".
QString normaliseProviderText(const QString &description, quint32 code,
                              const QString &systemText = QString());

// The error box's wording rule: "." after a last character above '.'.
QString withFullStop(const QString &message);

// "%s: %s" with the dataset component's name.
QString prefixed(const QString &componentName, const QString &text);

} // namespace rtl
