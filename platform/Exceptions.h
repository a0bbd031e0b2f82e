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

} // namespace platform
