/*
 * Reads and writes single DER elements with one-byte tags and definite lengths: readDerElement
 * parses a header and checks that the value fits, derValue requires a buffer to be exactly one
 * element of a given tag, and derElement encodes the other way.
 */
#include "DerElement.h"

std::optional<DerElement> readDerElement(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const auto byteAt = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };

    DerElement element;
    element.tag = byteAt(0);
    if ((element.tag & 0x1f) == 0x1f)
        return std::nullopt;

    const unsigned char first = byteAt(1);
    quint64 length = 0;
    if (first < 0x80) {
        length = first;
        element.headerLength = 2;
    } else {
        // 0x80 is the indefinite form, which DER does not have; four length bytes reach far
        // beyond any signature we accept.
        const int lengthBytes = first & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || bytes.size() < 2 + lengthBytes)
            return std::nullopt;
        for (int i = 0; i < lengthBytes; ++i)
            length = (length << 8) | byteAt(2 + i);
        // Only the minimal long form passes: it must be needed (a length of at least 0x80) and
        // must not start with a zero byte, so 81 05 or 82 00 90 is refused.
        if (length < 0x80 || byteAt(2) == 0)
            return std::nullopt;
        element.headerLength = 2 + lengthBytes;
    }
    if (length > static_cast<quint64>(bytes.size() - element.headerLength))
        return std::nullopt;
    element.valueLength = static_cast<qsizetype>(length);
    return element;
}

std::optional<QByteArrayView> derValue(QByteArrayView bytes, unsigned char tag)
{
    const auto element = readDerElement(bytes);
    if (!element || element->tag != tag || element->totalLength() != bytes.size())
        return std::nullopt;
    return bytes.sliced(element->headerLength, element->valueLength);
}

QByteArray derElement(unsigned char tag, QByteArrayView value)
{
    QByteArray length;
    // Example: a 300-byte value gives length bytes 01 2C, and 0x82 is then put in front; below
    // 0x80, including zero where this loop gives no byte, the single short-form byte is used
    // instead.
    for (auto left = quint64(value.size()); left > 0; left >>= 8)
        length.prepend(char(left & 0xff));
    if (value.size() >= 0x80)
        length.prepend(char(0x80 | length.size()));
    else
        length = QByteArray(1, char(value.size()));
    QByteArray element(1, char(tag));
    element.append(length).append(value);
    return element;
}
