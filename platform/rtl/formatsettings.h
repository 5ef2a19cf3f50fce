#pragma once
// The user's regional settings as the conversions and the date/time texts
// use them. Formats use the desktop run-time's letters, not Qt's:
//   date: d dd (day), ddd dddd (day names), m mm (month), mmm mmmm (month
//         names), yy (two-digit year), yyyy (four-digit year), '/' stands
//         for the date separator;
//   time: h hh (hour), n nn (minutes; m right after an hour also means
//         minutes), s ss, z zzz (milliseconds), AMPM (the markers below,
//         and the hour counts 1..12), am/pm and a/p (those letters as
//         written), ':' stands for the time separator.
// Text in '...' or "..." is copied as it stands.
#include <QChar>
#include <QLocale>
#include <QString>

namespace rtl {

struct FormatSettings {
    QString shortDateFormat;
    QChar dateSeparator;
    QString longTimeFormat;
    QChar timeSeparator;
    QChar decimalSeparator;
    QString timeAMString, timePMString; // may be empty

    // Qt's ShortFormat date and LongFormat time patterns in our letters.
    // The date keeps the locale's order, separator and day and month widths
    // but always a four-digit year, and numbers only, so that every date of
    // years 1..9999 reads back as itself. The time separator comes from the
    // ShortFormat time pattern, because some long patterns (Japanese,
    // Korean) put unit words between fields. Qt's time-zone field is
    // dropped; bidi marks are dropped.
    static FormatSettings fromLocale(const QLocale &locale);

    // LC_ALL, then LC_TIME, then LANG (the first that is set and not
    // empty), for all the fields. "C", "POSIX", "C.<codeset>", nothing
    // set, or a name Qt does not know gives neutral().
    static FormatSettings fromEnvironment();

    // What the POSIX C locale itself gives, with the year in full:
    // "mm/dd/yyyy" with '/', "hh:nn:ss" with ':', decimal '.', markers
    // "AM"/"PM".
    static FormatSettings neutral();

    bool operator==(const FormatSettings &) const = default;
};

// Process-wide current settings, read from the environment on first use.
// The reference stays valid; setFormatSettings changes what it refers to.
const FormatSettings &formatSettings();
void setFormatSettings(const FormatSettings &fs);

} // namespace rtl
