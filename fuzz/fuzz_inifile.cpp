// Settings files of any bytes: decoding loses nothing, and a write of one key changes that key's
// line (or adds lines) and nothing else, reads back the value written, and keeps the file's
// encoding unless it cannot hold the new text.
#include "IniText.h"
#include "TextEncoding.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}
#define require(condition) check((condition), __LINE__)

const std::array<QString, 4> kSections = {QStringLiteral("UPath"), QStringLiteral("Upath"),
                                          QStringLiteral("Copy"), QStringLiteral("Download")};
const std::array<QString, 3> kKeys = {QStringLiteral("path"), QStringLiteral("file"),
                                      QStringLiteral("Host")};
const std::array<QString, 5> kValues = {
    QStringLiteral("C:\\a\\||D:\\b\\||"), QString(), QStringLiteral(" x "),
    QStringLiteral("C:\\Benutzer\\Jürgen\\||"), QStringLiteral("C:\\東京\\\U0001F600||")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const QString &section = kSections[choice % kSections.size()];
    const QString &key = kKeys[(choice / 4) % kKeys.size()];
    const QString &value = kValues[(choice / 16) % kValues.size()];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const DecodedText decoded = decodeText(bytes);
    require(encodeText(decoded.text, decoded.encoding, decoded.undecodedTail) == bytes);
    (void)initext::findValue(decoded.text, QStringLiteral("UPath"), QStringLiteral("path"));

    const QString updated = initext::withValue(decoded.text, section, key, value);
    require(initext::findValue(updated, section, key) == value);

    // Outside the common beginning and end, the old text held at most the rest of one line.
    const QString &old = decoded.text;
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < updated.size() && old[prefix] == updated[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < old.size() - prefix && suffix < updated.size() - prefix
           && old[old.size() - 1 - suffix] == updated[updated.size() - 1 - suffix])
        ++suffix;
    require(!old.sliced(prefix, old.size() - prefix - suffix).contains(u'\n'));

    const QByteArray written = encodeLike(updated, decoded);
    require(decodeText(written).text == updated);
    const auto inOldEncoding = encodeText(updated, decoded.encoding, decoded.undecodedTail);
    if (inOldEncoding && decodeText(*inOldEncoding).text == updated)
        require(written == *inOldEncoding);
    else
        require(decodeText(written).encoding == TextEncoding::Utf16LeBom);
    return 0;
}
