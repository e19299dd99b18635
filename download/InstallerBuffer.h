#pragma once

#include "BodyBuffer.h"
#include "MappedReplacement.h"

#include <QString>

#include <memory>

// The response buffer of an installer download. Where the host maps files, the body of an
// announced length is kept in the pages of a temporary file beside the target, reserved in full
// before the first byte arrives, so that saving it is a rename and not a second copy of every
// byte. Everywhere else, and whenever that file cannot be had, the body stays in memory and is
// written when it is saved. Either way the target appears only when it is whole.
class InstallerBuffer : public BodyBuffer
{
public:
    explicit InstallerBuffer(QString targetHostPath);
    ~InstallerBuffer() override;
    InstallerBuffer(const InstallerBuffer &) = delete;
    InstallerBuffer &operator=(const InstallerBuffer &) = delete;

    bool reserve(qint64 length) override;
    char *room(qint64 n) override;
    void commit(qint64 n) override;
    void clear() override;
    qint64 size() const override;

    // True while the body lives in the temporary file's pages.
    bool inFile() const { return m_file != nullptr; }

    // Puts the body in the target's place.
    atomicfile::Result save();

private:
    QString m_target;
    MemoryBody m_memory;
    std::unique_ptr<atomicfile::MappedReplacement> m_file;
    qint64 m_stored = 0; // body bytes in m_file
};
