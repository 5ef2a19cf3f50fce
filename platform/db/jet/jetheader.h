#pragma once
// The first page of a Jet file, read by us before the reading library sees
// the file: the library trusts the file's size and page layout and can loop
// without end on a file that was cut short, so a file is checked first.
#include <QString>

namespace db::jet {

struct JetHeader {
    int version = 0;     // byte 0x14: 0 Jet 3, 1 Jet 4, 2 and up ACE
    int pageSize = 0;    // 2048 for Jet 3, else 4096
    int codePage = 0;    // the code page Jet 3 texts are written in
    quint32 encryptionKey = 0; // non-zero: pages are encrypted (the library decrypts them)
    bool password = false;
    qint64 fileSize = 0;

    // "Jet 3 (Access 97)", "Jet 4 (Access 2000-2003)", "ACE 12 (Access 2007)", ...
    QString formatName() const;
};

// Reads and checks the header and the file's size. Throws
// rtl::EDatabaseError naming the file and what is wrong with it: missing,
// unreadable, empty, not a Jet file, of an unknown version, not a whole
// number of pages, or protected by a database password.
JetHeader readJetHeader(const QString &path);

} // namespace db::jet
