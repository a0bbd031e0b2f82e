/*
 * Builds the exception for a failed system call, returned rather than thrown, and on Windows
 * fetches the system's message as UTF-8.
 */
#include "Exceptions.h"

#ifdef _WIN32
#  include <windows.h>
#endif

namespace platform {

EOSError OSErrorFor(int errorCode, const std::string& systemText)
{
    // systemText is dropped here, even when it is not empty.
    if (errorCode == 0)
        return EOSError("An operating system call failed.", 0);
    return EOSError("System error, (OS Code " + std::to_string(errorCode) + "):\r\n" + systemText, errorCode);
}

#ifdef _WIN32
std::string WindowsErrorText(unsigned long errorCode)
{
    wchar_t* wide = nullptr;
    // The system allocates the buffer and stores its address through &wide, hence the cast;
    // inserts like %1 stay unexpanded, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(errorCode), 0, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    std::string text;
    if (length && wide) {
        // Measures only; with an explicit length, size counts no terminating null.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr, nullptr);
        }
    }
    if (wide)
        LocalFree(wide);
    // Testing empty() first keeps back() off an empty string.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}
#endif

} // namespace platform
