#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The one error type of the program: it carries the German message that the error display shows.
class AppError : public std::exception
{
public:
    explicit AppError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// An error message as it is shown to the user: with "." appended when it is not empty and its
// last character's code lies above that of ".".
QString withFinalPeriod(const QString &message);

// Thrown at a processing point after the window was asked to close: ends the operation quietly.
class OperationCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "operation cancelled"; }
};
