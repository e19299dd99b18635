/*
 * Holds the program's error message with a UTF-8 copy for what(). It turns any caught
 * std::exception into text to show: an AppError's own message, the system's out-of-memory text for
 * bad_alloc, else what() in the local 8-bit encoding.
 */
#include "AppError.h"

#include "WinError.h"

#include <new>

AppError::AppError(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

QString withFinalPeriod(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString messageOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const AppError *>(&error))
        return own->message();
    // As the system says it, not as the C++ library names it.
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return winerror::message(winerror::NotEnoughMemory);
    return QString::fromLocal8Bit(error.what());
}
