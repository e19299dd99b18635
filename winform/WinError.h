#pragma once

#include <QString>

#include <exception>

// Windows error codes with the German texts that the system gives for them, so that messages read
// the same on every host. POSIX errno values are translated to the nearest Windows code.
namespace winerror {

enum Code : int {
    Success = 0,
    InvalidFunction = 1,
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    NotEnoughMemory = 8,
    InvalidDrive = 15,
    NotSameDevice = 17,
    WriteProtect = 19,
    NotReady = 21,
    WriteFault = 29,
    ReadFault = 30,
    GenFailure = 31,
    SharingViolation = 32,
    LockViolation = 33,
    HandleDiskFull = 39,
    BadNetPath = 53,
    BadNetName = 67,
    FileExists = 80,
    CannotMake = 82,
    InvalidParameter = 87,
    DiskFull = 112,
    InvalidName = 123,
    DirNotEmpty = 145,
    BadPathName = 161,
    AlreadyExists = 183,
    FilenameExcedRange = 206,
    Directory = 267,
    IoDevice = 1117,
    CantResolveFilename = 1921,
    SocketAccess = 10013,
    ConnectionAborted = 10053,
    ConnectionReset = 10054,
    NoBufferSpace = 10055,
    TimedOut = 10060,
    ConnectionRefused = 10061,
    HostUnreachable = 10065,
    HostNotFound = 11001,
};

// The Windows code nearest to a POSIX errno value.
int fromErrno(int errnoValue);

// The system's German text for the code, with trailing blanks, line breaks and periods removed;
// "Systemfehler. Code: N" for a code without a text.
QString message(int code);

// message(fromErrno(errnoValue)).
QString messageForErrno(int errnoValue);

} // namespace winerror

// The German message of any error that reaches the user: an AppError's own, the system's text
// for running out of memory, else what the exception says.
QString messageOf(const std::exception &error);
