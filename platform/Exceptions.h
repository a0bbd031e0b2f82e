#pragma once
// The error types that our own code raises: a message, and for operating
// system failures the OS code as well.

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    const std::string Message() const { return what(); }
};

class EOSError : public Exception {
public:
    EOSError(const std::string& message, int errorCode) : Exception(message), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// "System error, (OS Code %d):\r\n%s", or the fixed text for code 0.
EOSError OSErrorFor(int errorCode, const std::string& systemText);

class EThread : public Exception {
public:
    using Exception::Exception;
};

#ifdef _WIN32
// The system's text for a Windows error code, in UTF-8 (taken as UTF-16, so
// that accented letters survive whatever the ANSI code page), without the
// line end the system puts after it; empty when the system has none.
std::string WindowsErrorText(unsigned long errorCode);
#endif

} // namespace platform
