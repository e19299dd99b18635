#pragma once

#include <QByteArray>
#include <QtEndian>

// The headers of a minimal Windows program with one code section, for signature fixtures: a DOS
// header, the PE headers with 16 data directories, and one section whose raw data of
// `sectionSize` bytes follows the headers at `MinimalPe::sectionOffset`.
namespace MinimalPe {

constexpr quint32 peOffset = 0x40;
constexpr quint32 optionalHeaderOffset = peOffset + 4 + 20;
constexpr quint32 checksumOffset = optionalHeaderOffset + 64;
constexpr quint32 sectionOffset = 0x200;  // also the headers' size

constexpr quint32 certificateEntryOffset(bool pe32Plus)
{
    return optionalHeaderOffset + (pe32Plus ? 112 : 96) + 4 * 8;
}

inline void put16(QByteArray &bytes, quint32 offset, quint16 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

inline void put32(QByteArray &bytes, quint32 offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

inline QByteArray headers(bool pe32Plus, quint32 sectionSize)
{
    QByteArray h(sectionOffset, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    put32(h, 0x3c, peOffset);
    h.replace(peOffset, 4, QByteArray("PE\0\0", 4));

    const quint16 directoriesStart = pe32Plus ? 112 : 96;
    const quint16 optionalHeaderSize = directoriesStart + 16 * 8;
    put16(h, peOffset + 4, pe32Plus ? 0x8664 : 0x014c);      // machine
    put16(h, peOffset + 6, 1);                               // one section
    put16(h, peOffset + 20, optionalHeaderSize);
    put16(h, peOffset + 22, pe32Plus ? 0x0022 : 0x0102);     // executable image

    const quint32 o = optionalHeaderOffset;
    const quint32 imageSize = 0x1000 + ((sectionSize + 0xfff) & ~0xfffu);
    put16(h, o, pe32Plus ? 0x20b : 0x10b);
    put32(h, o + 4, sectionSize);                            // size of code
    put32(h, o + 16, 0x1000);                                // entry point
    put32(h, o + 20, 0x1000);                                // base of code
    if (pe32Plus)
        qToLittleEndian<quint64>(0x140000000, h.data() + o + 24);
    else
        put32(h, o + 28, 0x400000);
    put32(h, o + 32, 0x1000);                                // section alignment
    put32(h, o + 36, 0x200);                                 // file alignment
    put16(h, o + 40, 6);                                     // operating system 6.0
    put16(h, o + 48, 6);                                     // subsystem 6.0
    put32(h, o + 56, imageSize);
    put32(h, o + 60, sectionOffset);                         // size of headers
    put16(h, o + 68, 2);                                     // Windows GUI
    put16(h, o + 70, 0x8140);                                // NX, dynamic base, terminal server
    put32(h, o + directoriesStart - 4, 16);                  // number of data directories

    const quint32 s = o + optionalHeaderSize;
    h.replace(s, 5, ".text");
    put32(h, s + 8, sectionSize);                            // virtual size
    put32(h, s + 12, 0x1000);                                // virtual address
    put32(h, s + 16, sectionSize);                           // raw size
    put32(h, s + 20, sectionOffset);                         // raw data
    put32(h, s + 36, 0x60000020);                            // code, execute, read
    return h;
}

// A program laid out as a signed one, for the image digest alone: the headers, moved `shift`
// bytes further from the start of the file, one section of `sectionSize` bytes, an overlay, and a
// certificate table of 16 bytes that no check parses.
inline QByteArray signedLayout(quint32 sectionSize, quint32 shift = 0)
{
    QByteArray file = headers(true, sectionSize);
    file.insert(peOffset, QByteArray(qsizetype(shift), '\x5a'));
    put32(file, 0x3c, peOffset + shift);
    put32(file, optionalHeaderOffset + shift + 60, sectionOffset + shift); // size of headers
    const quint32 sectionHeader = optionalHeaderOffset + shift + 112 + 16 * 8;
    put32(file, sectionHeader + 20, sectionOffset + shift);
    put32(file, checksumOffset + shift, 0x12345678);
    const qsizetype dataStart = file.size();
    file.resize(dataStart + sectionSize + 40);
    for (qsizetype i = dataStart; i < file.size(); ++i)
        file[i] = char(i * 7);
    file.resize((file.size() + 7) & ~qsizetype(7), '\0'); // a table starts at a multiple of 8
    const auto tableOffset = quint32(file.size());
    put32(file, certificateEntryOffset(true) + shift, tableOffset);
    put32(file, certificateEntryOffset(true) + shift + 4, 16);
    return file + QByteArray(16, '\x01');
}

} // namespace MinimalPe
