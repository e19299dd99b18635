/*
 * Turns settings-file bytes into text and back without loss. decodeText() tries UTF-16LE with BOM,
 * then plain ASCII, then exact UTF-8 with or without BOM, and falls back to Windows-1252.
 * encodeText() writes text back in a given encoding. encodeLike() keeps the file's encoding unless
 * that would change the text, and then switches to UTF-16LE with BOM.
 */
#include "TextEncoding.h"

#include <QStringDecoder>
#include <QtEndian>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same value,
// as Windows does, so that every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const QByteArray kUtf16LeBom("\xFF\xFE", 2);
const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

QString decodeWindows1252(QByteArrayView bytes)
{
    // Each byte becomes exactly one UTF-16 unit, so the sizes match.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Bytes outside 0x80..0x9F map to the code point of the same value, as in Latin-1.
        out[i] = (b >= 0x80 && b < 0xA0) ? kHighControls[b - 0x80] : char16_t(b);
    }
    return text;
}

std::optional<QByteArray> encodeWindows1252(const QString &text)
{
    // One byte per unit. A unit with no place in the code page, such as a surrogate or U+4E2D,
    // makes the whole result nullopt.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes[i] = char(c);
            continue;
        }
        const auto *found = std::find(kHighControls.begin(), kHighControls.end(), c);
        if (found == kHighControls.end())
            return std::nullopt;
        // The table position gives the byte: position 0 becomes 0x80.
        bytes[i] = char(0x80 + (found - kHighControls.begin()));
    }
    return bytes;
}

bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// True when text encodes to exactly bytes in UTF-8; checked piece by piece, so that a large file's
// text is not held a second time.
bool encodesBackTo(QStringView text, QByteArrayView bytes)
{
    constexpr qsizetype kPiece = 64 * 1024;
    QStringEncoder encoder(QStringConverter::Utf8);
    qsizetype compared = 0;
    for (qsizetype at = 0; at < text.size(); at += kPiece) {
        // The encoder keeps a surrogate pair that a piece splits for the next piece.
        const QByteArray piece = encoder.encode(text.sliced(at, std::min(kPiece, text.size() - at)));
        // When fewer bytes remain than the piece holds, the shorter slice cannot equal the piece,
        // and the check fails.
        if (bytes.sliced(compared).first(std::min(piece.size(), bytes.size() - compared)) != piece)
            return false;
        compared += piece.size();
    }
    // An encoder error, such as a lone surrogate, or bytes left over after the last piece mean the
    // text does not encode back exactly.
    return !encoder.hasError() && compared == bytes.size();
}

// The UTF-8 text of bytes, only when decoding is exact (valid UTF-8 that re-encodes byte for byte).
std::optional<QString> decodeExactUtf8(QByteArrayView bytes)
{
    // With ConvertInitialBom, a leading U+FEFF stays in the text as a character instead of being
    // dropped, so encodesBackTo() can account for every byte.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || !encodesBackTo(text, bytes))
        return std::nullopt;
    return text;
}

} // namespace

DecodedText decodeText(const QByteArray &bytes)
{
    DecodedText decoded;
    // The UTF-16LE test comes first. An odd body keeps its last byte apart: a 5-byte body gives 2
    // units and a 1-byte tail.
    if (bytes.startsWith(kUtf16LeBom)) {
        const QByteArrayView body = QByteArrayView(bytes).sliced(2);
        const qsizetype units = body.size() / 2;
        decoded.text.resize(units);
        // The units are taken as they are, lone surrogates included, so encodeText() gives back
        // the same bytes.
        qFromLittleEndian<quint16>(body.data(), units, decoded.text.data());
        decoded.encoding = TextEncoding::Utf16LeBom;
        decoded.undecodedTail = body.sliced(units * 2).toByteArray();
        return decoded;
    }
    // Empty input is all ASCII too, so an empty file counts as Windows-1252.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    if (ascii) {
        // Plain ASCII is what the Windows profile functions write in the ANSI code page.
        decoded.text = QString::fromLatin1(bytes);
        decoded.encoding = TextEncoding::Windows1252;
        return decoded;
    }
    // A UTF-8 BOM followed by invalid UTF-8 falls through to Windows-1252, which decodes the BOM
    // bytes as characters as well.
    if (bytes.startsWith(kUtf8Bom)) {
        if (auto text = decodeExactUtf8(QByteArrayView(bytes).sliced(3))) {
            decoded.text = *text;
            decoded.encoding = TextEncoding::Utf8Bom;
            return decoded;
        }
    } else if (auto text = decodeExactUtf8(bytes)) {
        decoded.text = *text;
        decoded.encoding = TextEncoding::Utf8;
        return decoded;
    }
    decoded.text = decodeWindows1252(bytes);
    decoded.encoding = TextEncoding::Windows1252;
    return decoded;
}

std::optional<QByteArray> encodeText(const QString &text, TextEncoding encoding,
                                     const QByteArray &undecodedTail)
{
    switch (encoding) {
    case TextEncoding::Utf16LeBom: {
        // Two bytes of BOM plus two bytes per unit, followed by the kept tail.
        QByteArray bytes(2 + text.size() * 2, Qt::Uninitialized);
        std::memcpy(bytes.data(), kUtf16LeBom.constData(), 2);
        qToLittleEndian<quint16>(text.utf16(), text.size(), bytes.data() + 2);
        return bytes + undecodedTail;
    }
    case TextEncoding::Utf8Bom:
    case TextEncoding::Utf8: {
        // toUtf8() would replace a lone surrogate, so the text would not come back as itself.
        if (hasLoneSurrogate(text))
            return std::nullopt; // it has no UTF-8 form
        QByteArray bytes = text.toUtf8();
        return encoding == TextEncoding::Utf8Bom ? kUtf8Bom + bytes : bytes;
    }
    case TextEncoding::Windows1252:
        return encodeWindows1252(text);
    }
    return std::nullopt;
}

QByteArray encodeLike(const QString &text, const DecodedText &original)
{
    std::optional<QByteArray> bytes = encodeText(text, original.encoding, original.undecodedTail);
    // The round trip catches bytes that decode to different text. For example, "Ã¼" in
    // Windows-1252 gives C3 BC, which reads back as UTF-8 "ü". Likewise, a text starting with
    // U+FEFF written as UTF-8 loses that character when read back. In both cases the text is
    // written as UTF-16LE instead.
    if (!bytes || decodeText(*bytes).text != text)
        bytes = encodeText(text, TextEncoding::Utf16LeBom, original.undecodedTail);
    // The UTF-16LE branch always returns bytes, so the optional is set here.
    return *bytes;
}
