#include "Exceptions.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <cstring>
#endif

namespace platform {

EOSError OSErrorFor(int errorCode, const std::string& systemText)
{
    // Some failures carry no code, as a file that the loader finds but
    // cannot load: then the system's own text is all there is to tell.
    if (errorCode == 0)
        return EOSError(systemText.empty() ? "An operating system call failed." : systemText, 0);
    return EOSError("System error, (OS Code " + std::to_string(errorCode) + "):\r\n" + systemText, errorCode);
}

std::string OsErrorText(int errorCode)
{
    std::string text;
#ifdef _WIN32
    wchar_t* wide = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(errorCode), 0, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    if (length && wide) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr, nullptr);
        }
    }
    if (wide)
        LocalFree(wide);
#else
    // strerror's buffer may be shared between threads; the GNU strerror_r
    // returns either its buffer or a static text.
    char buffer[256] = {};
    text = strerror_r(errorCode, buffer, sizeof buffer);
#endif
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string ExceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

} // namespace platform
