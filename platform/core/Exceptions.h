#pragma once
// The error types that our own code raises (a message, and for operating
// system failures the OS code as well), the system's text for an OS code,
// and the message of any caught exception.
// Tests: tests/unit/ExceptionsTest.cpp (platform_tests).

#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

class EOSError : public Exception {
public:
    EOSError(const std::string& message, int errorCode) : Exception(message), m_errorCode(errorCode) {}
    int ErrorCode() const { return m_errorCode; }

private:
    int m_errorCode;
};

// "System error, (OS Code %d):\r\n%s"; for code 0 the system's text alone,
// or a fixed text when there is none.
EOSError OSErrorFor(int errorCode, const std::string& systemText);

class EThread : public Exception {
public:
    using Exception::Exception;
};

// The system's text for an OS error code (errno on POSIX, a Windows error
// code on Windows) in UTF-8, without a line end; empty when the system has
// none. Windows' text is taken as UTF-16, so that accented letters survive
// whatever the ANSI code page.
std::string OsErrorText(int errorCode);

// what() of a standard exception, else a fixed text.
std::string ExceptionMessage(std::exception_ptr error);

} // namespace platform
