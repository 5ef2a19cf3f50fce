/*
 * Judges from the first page and the file's size whether a Jet file can be read, and fills a
 * JetHeader on the way. The checks run from path to signature, version and size, and the first
 * failure throws. Only then is the scrambled part of the page decoded in memory, because the code
 * page, encryption key and password bytes lie inside it.
 */
#include "jetheader.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>

#include "platform/db/jet/jetmessages.h"
#include "platform/rtl/exceptions.h"

namespace db::jet {

namespace {

// The part of the first page from 0x18 on is scrambled with RC4 under a
// fixed key (126 bytes in Jet 3, 128 later).
void rc4(const uchar *key, int keyLength, uchar *data, int length)
{
    uchar s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uchar(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xff;
        std::swap(s[i], s[j]);
    }
    // XORs the key stream over the data in place, so the same call would both scramble and
    // unscramble.
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

constexpr int kVersionAt = 0x14, kScrambledAt = 0x18, kCodePageAt = 0x3c, kKeyAt = 0x3e, kPasswordAt = 0x42,
              kCreatedAt = 0x72;

} // namespace

QString JetHeader::formatName() const
{
    switch (version) {
    case 0: return QStringLiteral("Jet 3 (Access 97)");
    case 1: return QStringLiteral("Jet 4 (Access 2000-2003)");
    case 2: return QStringLiteral("ACE 12 (Access 2007)");
    case 3: return QStringLiteral("ACE 14 (Access 2010)");
    case 4: return QStringLiteral("ACE 15 (Access 2013)");
    case 5: return QStringLiteral("ACE 16 (Access 2016)");
    case 6: return QStringLiteral("ACE 17 (Access 2019)");
    }
    // Not reached for a header from readJetHeader, which refuses versions above 6.
    return QStringLiteral("version %1").arg(version);
}

JetHeader readJetHeader(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        throw rtl::EDatabaseError(messages::noSuchFile(path));
    if (fi.isDir())
        throw rtl::EDatabaseError(messages::notAFile(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EDatabaseError(messages::cannotOpen(path, f.errorString()));
    JetHeader h;
    h.fileSize = f.size();
    if (h.fileSize == 0)
        throw rtl::EDatabaseError(messages::emptyFile(path));
    QByteArray page = f.read(4096);
    // The array's closing NUL is compared too: 4 + 15 + 1 = 20 bytes, ending just before the
    // version byte at 0x14. memcmp is needed because the text begins with a NUL.
    static const char jet[] = "\x00\x01\x00\x00Standard Jet DB";
    static const char ace[] = "\x00\x01\x00\x00Standard ACE DB";
    if (page.size() < kCreatedAt + 8
        || (std::memcmp(page.constData(), jet, sizeof jet) != 0 && std::memcmp(page.constData(), ace, sizeof ace) != 0))
        throw rtl::EDatabaseError(messages::notJet(path));
    auto *p = reinterpret_cast<uchar *>(page.data());
    // Lies before the scrambled part, so it can be read first; page size and scramble length both
    // depend on it.
    h.version = p[kVersionAt];
    if (h.version > 6)
        throw rtl::EDatabaseError(messages::unknownVersion(path, h.version));
    h.pageSize = h.version == 0 ? 2048 : 4096;
    // A 10000-byte Jet 4 file leaves 1808 bytes over after two pages and is refused.
    if (h.fileSize % h.pageSize != 0)
        throw rtl::EDatabaseError(messages::notWholePages(path, h.fileSize, h.pageSize));
    // The catalogue's definition is page 2.
    if (h.fileSize < 3 * h.pageSize)
        throw rtl::EDatabaseError(messages::tooShort(path, h.fileSize, h.pageSize));

    const uchar key[4] = {0xc7, 0xda, 0x39, 0x6b};
    rc4(key, 4, p + kScrambledAt, h.version == 0 ? 126 : 128);
    h.codePage = qFromLittleEndian<quint16>(p + kCodePageAt);
    h.encryptionKey = qFromLittleEndian<quint32>(p + kKeyAt);
    if (h.version == 0) {
        for (int i = 0; i < 20; ++i)
            h.password = h.password || p[kPasswordAt + i] != 0;
    } else {
        // Later versions mask the password once more with the whole days of
        // the creation date.
        const double created = qFromLittleEndian<double>(p + kCreatedAt);
        // Converting a NaN or out-of-range double to an integer is undefined, so such dates give a
        // zero mask.
        const qint32 days = created > -2147483648.0 && created < 2147483648.0 ? qint32(created) : 0;
        const uchar mask[4] = {uchar(days), uchar(days >> 8), uchar(days >> 16), uchar(days >> 24)};
        // With no password the stored bytes equal the repeating mask: day 36526 is 0x8eae, giving
        // ae 8e 00 00.
        for (int i = 0; i < 40; ++i)
            h.password = h.password || (p[kPasswordAt + i] ^ mask[i % 4]) != 0;
    }
    if (h.password)
        throw rtl::EDatabaseError(messages::passwordProtected(path));
    return h;
}

} // namespace db::jet
