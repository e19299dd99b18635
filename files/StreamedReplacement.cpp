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
    if (const HostError error = m_file.createUnnamed())
        return {Stage::Create, asCreateError(error)};
    m_created = true;
    return {};
}

HostError StreamedReplacement::checkUncut() const
{
    qint64 length = 0;
    if (const HostError error = currentLength(length))
        return error;
    // Nobody but this writer may change the length of the file it writes.
    return length == m_written ? HostError{} : HostError::fromWindows(winerror::WriteFault);
}

Result StreamedReplacement::append(QByteArrayView bytes)
{
    if (const HostError error = checkUncut())
        return {Stage::Write, error};
    // A reservation that fails is no error: the writes themselves tell whether the bytes fit.
    while (m_reserved < m_expected && m_written + bytes.size() > m_reserved) {
        const qint64 step = qMin(reservationStep, m_expected - m_reserved);
        if (reserveSpace(m_reserved, step)) {
            m_expected = m_reserved;
            break;
        }
        m_reserved += step;
    }
    if (const HostError error = m_file.write(bytes))
        return {Stage::Write, error};
    m_written += bytes.size();
    return {};
}

Result StreamedReplacement::commit(HeldFile &held)
{
    if (const HostError error = checkUncut())
        return {Stage::Write, error};
    if (const HostError error = held.noteWritten(m_file.descriptor()))
        return {Stage::Write, error};
    const Result committed = m_file.commit(Sync::No);
    if (!committed) {
        held.release();
        return committed;
    }
    if (const HostError error = held.hold(m_target))
        return {Stage::Replace, error};
    return {};
}

} // namespace atomicfile
