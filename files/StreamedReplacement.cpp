#include "StreamedReplacement.h"

#include "HeldFile.h"
#include "WinError.h"

namespace atomicfile {

StreamedReplacement::StreamedReplacement(hostfiles::Path hostTarget)
    : m_target(hostTarget), m_file(std::move(hostTarget))
{
}

StreamedReplacement::~StreamedReplacement() = default;

Result StreamedReplacement::create()
{
    // Without a name while it is written: no other program finds it to change it on its way.
    if (const int error = m_file.createUnnamed()) {
        // No new file where the folder is missing: Windows calls that a path not found.
        const int code = hostfiles::windowsCode(error);
        return {Stage::Create, code == winerror::FileNotFound ? winerror::PathNotFound : code};
    }
    m_created = true;
    return {};
}

int StreamedReplacement::checkUncut() const
{
    qint64 length = 0;
    if (const int error = currentLength(length))
        return hostfiles::windowsCode(error);
    // Nobody but this writer may change the length of the file it writes.
    return length == m_written ? 0 : int(winerror::WriteFault);
}

Result StreamedReplacement::append(QByteArrayView bytes)
{
    if (const int code = checkUncut())
        return {Stage::Write, code};
    // A reservation that fails is no error: the writes themselves tell whether the bytes fit.
    while (m_reserved < m_expected && m_written + bytes.size() > m_reserved) {
        const qint64 step = qMin(reservationStep, m_expected - m_reserved);
        if (reserveSpace(m_reserved, step) != 0) {
            m_expected = m_reserved;
            break;
        }
        m_reserved += step;
    }
    if (const int error = m_file.write(bytes))
        return {Stage::Write, hostfiles::windowsCode(error)};
    m_written += bytes.size();
    return {};
}

Result StreamedReplacement::commit(HeldFile &held)
{
    if (const int code = checkUncut())
        return {Stage::Write, code};
    if (const int error = held.noteWritten(m_file.descriptor()))
        return {Stage::Write, hostfiles::windowsCode(error)};
    const Result committed = m_file.commit(Sync::No);
    if (!committed) {
        held.release();
        return committed;
    }
    if (const int error = held.hold(m_target))
        return {Stage::Replace, hostfiles::windowsCode(error)};
    return {};
}

} // namespace atomicfile
