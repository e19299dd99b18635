#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The encodings in which settings files are read and rewritten.
enum class TextEncoding {
    Utf16LeBom, // as the Windows profile functions write Unicode files
    Utf8Bom,
    Utf8,
    Windows1252, // the German ANSI code page
};

struct DecodedText
{
    QString text;
    TextEncoding encoding = TextEncoding::Utf16LeBom;
    QByteArray undecodedTail; // an odd last byte of a UTF-16 file, kept as it was
};

// Detects the encoding (UTF-16LE BOM, UTF-8 BOM, valid UTF-8, else Windows-1252; plain ASCII
// counts as Windows-1252) and decodes
// without loss: encodeText(decodeText(b)) == b for every byte string b.
DecodedText decodeText(const QByteArray &bytes);

// The bytes of text in the encoding (BOM included); nullopt when a character has no place in it.
std::optional<QByteArray> encodeText(const QString &text, TextEncoding encoding,
                                     const QByteArray &undecodedTail = {});

// The bytes of text in the encoding of the file it was read from; in UTF-16LE with BOM when that
// encoding cannot hold a character or its bytes would read back as other text.
QByteArray encodeLike(const QString &text, const DecodedText &original);
