#include "HeldFile.h"

HeldFile::HeldFile() = default;

HeldFile::~HeldFile() = default;

void HeldFile::release()
{
    m_device.close();
    m_held = {};
}

bool HeldFile::stillAt(const hostfiles::Path &path) const
{
    // The shell follows links to what it starts, and so does the look at the path.
    return m_device.isOpen() && m_held.identity == m_written && stampAt(path) == m_held
           && heldStamp() == m_held;
}
