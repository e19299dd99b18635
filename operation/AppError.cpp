/*
 * Keeps a UTF-8 copy of the message for what(), and ends shown messages with a period.
 */
#include "AppError.h"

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
