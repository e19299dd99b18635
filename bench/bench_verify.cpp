// Driver for bench/verify_signature.sh:
//   bench_verify make-pe <out> <section MiB>      writes an unsigned program with one big section
//   bench_verify verify <file> <publisher> <roots>  runs the signature check, prints its verdict
//                                                   and the peak resident memory
#include "CodeSignature.h"
#include "MinimalPe.h"

#include "AppError.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

int makePe(const QString &out, quint32 sectionMiB)
{
    const quint32 sectionSize = sectionMiB * 1024 * 1024;
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    file.write(MinimalPe::headers(true, sectionSize));
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    quint32 state = 0x12345678;
    for (quint32 i = 0; i < sectionMiB; ++i) {
        for (char &byte : chunk) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (file.write(chunk) != chunk.size())
            return 1;
    }
    return 0;
}

// The high-water mark of resident memory, from the kernel's account of this process.
QString peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmHWM:"))
            return QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0));
    }
    return QStringLiteral("?");
}

int verify(const QString &file, const QString &publisher, const QString &roots)
{
    QTextStream out(stdout);
    int result = 0;
    try {
        verifyCodeSignature(file,
                            SignaturePolicy{publisher, roots, false, std::nullopt, std::nullopt});
        out << "accepted\n";
    } catch (const AppError &error) {
        out << "refused: " << error.message() << '\n';
        result = 1;
    }
    out << "peak_rss_kib " << peakResidentKiB() << '\n';
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("make-pe"))
        return makePe(args[2], args[3].toUInt());
    if (args.size() == 5 && args[1] == QStringLiteral("verify"))
        return verify(args[2], args[3], args[4]);
    std::fputs("usage: bench_verify make-pe <out> <section MiB>\n"
               "       bench_verify verify <file> <publisher> <roots.pem>\n",
               stderr);
    return 2;
}
