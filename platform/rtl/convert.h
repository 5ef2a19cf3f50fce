#pragma once
// Text <-> value conversions of the desktop run-time, as the entry dialogs
// and the grid cells rely on them. Settings and the current year are
// parameters so that the result never depends on the clock or the machine.
// A blank is the space character only; digits are ASCII 0-9.
#include "decimal.h"
#include "formatsettings.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace rtl {

// Leading blanks, then either an optional sign and decimal digits, or
// (without a sign) "$", "x", "X", "0x" or "0X" and hexadecimal digits;
// nothing may follow. Hexadecimal takes 32 bits, 80000000 and up wrap to
// negative values.
bool tryStrToInt(const QString &text, qint32 &out);
// Throws EConvertError "'<text>' is not a valid integer value".
qint32 strToInt(const QString &text);

// Two or three numbers split by the date separator, ordered by the short
// date format; a one- or two-digit year is put in the hundred years that
// begin 50 years before currentYear. Eras and day names in the format are
// not supported.
bool tryStrToDate(const QString &text, const FormatSettings &fs, int currentYear, QDate &out);
// Throws EConvertError "'<text>' is not a valid date".
QDate strToDate(const QString &text, const FormatSettings &fs, int currentYear);

// [marker] hour [sep minutes [sep seconds]] [decimal milliseconds] [marker],
// markers being the user's own or "AM"/"PM" in any letter case. Blanks may
// stand before every part and at the end. A separator must be followed by
// its number. Milliseconds are the number as written ("5" is 5 ms).
bool tryStrToTime(const QString &text, const FormatSettings &fs, QTime &out);
// Throws EConvertError "'<text>' is not a valid time".
QTime strToTime(const QString &text, const FormatSettings &fs);

// A date, optionally followed by a time of day (anything after that time
// is ignored), or else a time of day alone. A time alone is put on
// 30 December 1899, day zero of the stored date-and-time values. The
// result is a naive local timestamp carried with Qt::UTC.
bool tryStrToDateTime(const QString &text, const FormatSettings &fs, int currentYear, QDateTime &out);
// Throws EConvertError "'<text>' is not a valid date and time".
QDateTime strToDateTime(const QString &text, const FormatSettings &fs, int currentYear);

// Optional blanks, optional sign, digits with at most one decimal
// separator (digits on at least one side of it), optional exponent
// ("e" or "E", optional sign, digits), optional blanks. No group
// separators, no INF/NAN. Overflow fails; underflow gives zero.
bool tryStrToFloat(const QString &text, const FormatSettings &fs, double &out);
// The same syntax, read exactly; false also beyond Decimal's digit limits.
bool tryStrToDecimal(const QString &text, const FormatSettings &fs, Decimal &out);

// Yes/no text: a beginning of "False" (letter case ignored) is false,
// otherwise a beginning of "True" is true. The empty text is a beginning
// of "False"; callers that give empty text its own meaning test it first.
bool tryTextToBool(const QString &text, bool &out);

// In the short date format / long time format of fs. Day and month names
// are English: the settings carry no names. dateToStr writes the year in
// full whatever the format says, so that tryStrToDate reads back the same
// date; a date it could not read back (a year outside 1..9999) is written
// as yyyy-mm-dd with the whole signed year, never as a date in range.
QString dateToStr(const QDate &d, const FormatSettings &fs);
QString timeToStr(const QTime &t, const FormatSettings &fs);
// The date, then a blank and the time only when the time is not midnight.
QString dateTimeToStr(const QDateTime &dt, const FormatSettings &fs);
// Any mix of the date and time letters of formatsettings.h.
QString formatDateTime(const QString &format, const QDate &d, const QTime &t, const FormatSettings &fs);

// General number format of the messages: 15 significant digits, no
// trailing zeros, no decimal separator for whole numbers; scientific
// ("1.5E20", "1E-7") below 0.00001 or beyond 15 integer digits. The C
// library's locale plays no part.
QString floatToStrG(double v, QChar decimalSeparator = u'.');

} // namespace rtl
