#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The header of one DER element: its tag byte and where its value lies.
struct DerElement
{
    unsigned char tag = 0;
    qsizetype headerLength = 0;
    qsizetype valueLength = 0;

    qsizetype totalLength() const { return headerLength + valueLength; }
};

// Reads the element that starts `bytes`. Empty when the header is not DER-shaped (a multi-byte
// tag, an indefinite or overlong length) or when the value does not fit in `bytes`.
std::optional<DerElement> readDerElement(QByteArrayView bytes);

// The value bytes of the element that `bytes` holds entirely, if it has tag `tag`.
std::optional<QByteArrayView> derValue(QByteArrayView bytes, unsigned char tag);

// The DER element with tag `tag` and value `value`.
QByteArray derElement(unsigned char tag, QByteArrayView value);
