#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <openssl/evp.h>

#include <array>

// Where the parts of a signed Windows program file lie, as far as its signature check needs them.
// All offsets are checked against the file size with 64-bit arithmetic.
struct PeImage
{
    quint64 fileSize = 0;
    quint64 checksumOffset = 0;          // the 4-byte checksum field, outside the digest
    quint64 certificateEntryOffset = 0;  // the table's 8-byte directory entry, outside the digest
    quint64 certificateTableOffset = 0;  // a file offset, unlike the other directory entries
    quint64 certificateTableSize = 0;

    bool isSigned() const { return certificateTableOffset != 0 || certificateTableSize != 0; }

    // Reads the headers of a PE32 or PE32+ file from a random-access device and checks that the
    // headers and the sections' raw data follow each other without gap or overlap, and that the
    // certificate table, when there is one, starts at a multiple of 8 after them and ends exactly
    // at the end of the file. Throws AppError (a signature refusal) otherwise.
    static PeImage read(QIODevice &file);
    // The same from the start of a file whose end has not arrived yet (fileSize stays 0): reads
    // the headers from the bytes there are and checks them and the sections as far as they go
    // without the file's end; the file must be signed, with its table after the sections.
    // Throws AppError when the bytes hold no such headers.
    static PeImage readHeaders(QIODevice &start);
};

// A part of a file: the bytes from `from` up to, not including, `to`.
struct ByteRange
{
    quint64 from;
    quint64 to;
};

// What the Authenticode image digest covers, in file order: every byte before the certificate
// table except the checksum field and the table's directory entry.
std::array<ByteRange, 3> digestedRanges(const PeImage &image);

// The signatures in a certificate table, each the DER of one PKCS#7 SignedData.
struct SignatureTable
{
    QByteArray primary;        // the first entry's, the one that decides
    QList<QByteArray> further; // those of the entries after it, in table order
};

// Reads the certificate table. Every entry must be a revision 2.0 PKCS#7 SignedData entry that one
// DER element fills up to at most 7 zero bytes, and the entries must fill the table. Throws
// AppError (a refusal) otherwise: a first entry that is not such an entry is an invalid signature,
// more than 7 or other bytes after its DER a change after signing, and anything else in the table
// after it foreign data.
SignatureTable readSignatureTable(QIODevice &file, const PeImage &image);

// The Authenticode image digest of the file (digestedRanges). Streams the file through a fixed
// buffer. Throws AppError when the file cannot be read.
QByteArray imageDigest(QIODevice &file, const PeImage &image, const EVP_MD *algorithm);

// The digest a context has made; empty when OpenSSL fails.
QByteArray finalDigest(EVP_MD_CTX *context);
