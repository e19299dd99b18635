// Any text decodes to entries without line breaks or NULs. Entries without "|" (every valid
// path) survive an encode and a second decode unchanged; an entry that begins or ends with "|"
// cannot, since "|||" reads as a break and a "|".
#include "ListCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);

    const QStringList entries = listcodec::decode(text);
    bool anyBar = false;
    for (const QString &entry : entries) {
        if (entry.contains(u'\r') || entry.contains(u'\n') || entry.contains(QChar(0)))
            std::abort();
        anyBar = anyBar || entry.contains(u'|');
    }
    if (!anyBar && listcodec::decode(listcodec::encode(entries)) != entries)
        std::abort();
    return 0;
}
