/*
 * Builds the sentences that readJetHeader and LibraryGuard throw as rtl::EDatabaseError, along
 * with those for missing tables, missing rows and bad dates. Each function only fills in a text
 * and returns it; throwing is left to the caller. Nearly all name the file, so a message can be
 * understood on its own.
 */
#pragma once
// Every text the Jet reader fails with, in one place.
#include <QString>

namespace db::jet::messages {

inline QString noSuchFile(const QString &f) { return QStringLiteral("The file %1 does not exist").arg(f); }
inline QString notAFile(const QString &f) { return QStringLiteral("%1 is a folder, not a Jet database file").arg(f); }
inline QString cannotOpen(const QString &f, const QString &why)
{
    return QStringLiteral("The file %1 cannot be opened: %2").arg(f, why);
}
inline QString emptyFile(const QString &f)
{
    return QStringLiteral("The file %1 is empty; it is not a Jet database").arg(f);
}
inline QString notJet(const QString &f)
{
    return QStringLiteral("The file %1 is not a Jet database (an Access .mdb or .accdb file): it does not begin "
                          "as one").arg(f);
}
// Version 7 is the first to end here.
inline QString unknownVersion(const QString &f, int version)
{
    return QStringLiteral("The Jet file %1 is of a version this program does not know (version byte %2)")
        .arg(f).arg(version);
}
inline QString notWholePages(const QString &f, qint64 size, int page)
{
    return QStringLiteral("The Jet file %1 is damaged: its size, %2 bytes, is not a whole number of its %3-byte "
                          "pages; it was probably cut short while it was copied")
        .arg(f).arg(size).arg(page);
}
// The whole-pages check comes earlier, so the size given here is one or two full pages, such as
// 8192 bytes for Jet 4.
inline QString tooShort(const QString &f, qint64 size, int page)
{
    return QStringLiteral("The Jet file %1 is damaged: at %2 bytes it is too short to hold its catalogue "
                          "(pages of %3 bytes)")
        .arg(f).arg(size).arg(page);
}
// readJetHeader takes no password, so removing it in Access is the way forward offered to the
// user.
inline QString passwordProtected(const QString &f)
{
    return QStringLiteral("The Jet file %1 is protected by a database password; remove the password in Access "
                          "and import the file again").arg(f);
}
// `doing` has to read on after "while", as in "reading the catalogue". `said` is what the library
// printed before LibraryGuard cut the call short, at most 511 bytes.
inline QString libraryComplained(const QString &f, const QString &doing, const QString &said)
{
    // All three are filled in one pass, so a %1 inside the library's own words stays as it is.
    return QStringLiteral("The Jet file %1 cannot be read: while %2, the reading library reported \"%3\"; the "
                          "file is damaged (Access's Compact and Repair may mend it)")
        .arg(f, doing, said);
}
// `signalName` is a phrase from faultName, such as "a memory fault", not the signal's constant.
inline QString libraryFault(const QString &f, const QString &doing, const char *signalName)
{
    return QStringLiteral("The Jet file %1 cannot be read: while %2, the reading library failed (%3); the file "
                          "is damaged (Access's Compact and Repair may mend it)")
        .arg(f, doing, QLatin1String(signalName));
}
inline QString libraryRefused(const QString &f, const QString &doing)
{
    return QStringLiteral("The Jet file %1 cannot be read: the reading library gave up while %2; the file is "
                          "damaged or not a Jet file").arg(f, doing);
}
// LibraryGuard::enter throws this on every call after a failed one, since the library's state is
// then unknown.
inline QString earlierFault(const QString &f)
{
    return QStringLiteral("The Jet file %1 cannot be read any further after the fault reported before").arg(f);
}
// `counted` comes from the table's definition and `read` from the rows that arrived, so the
// shortfall can only be told at the end.
inline QString rowsMissing(const QString &f, const QString &table, qint64 counted, qint64 read)
{
    return QStringLiteral("The Jet file %1 is damaged: its table \"%2\" counts %3 rows, but %4 could be read "
                          "(Access's Compact and Repair may mend it)")
        .arg(f, table).arg(counted).arg(read);
}
inline QString noSuchTable(const QString &f, const QString &table)
{
    return QStringLiteral("The Jet file %1 has no table named \"%2\"").arg(f, table);
}
inline QString oneReaderAtATime(const QString &f)
{
    return QStringLiteral("The Jet file %1 is already being read table by table; finish one table first").arg(f);
}
// A clause without a file name, unlike the others. 2958466, the day after 9999-12-31, is the first
// whole day too late.
inline QString dateOutOfRange(double days)
{
    // 17 significant digits are enough to identify any double exactly, so the stored value can be
    // recovered from the text.
    return QStringLiteral("the date value %1 (days since 1899-12-30) lies outside the years 1 to 9999")
        .arg(days, 0, 'g', 17);
}

} // namespace db::jet::messages
