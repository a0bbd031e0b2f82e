#include "Exceptions.h"

namespace platform {

EOSError OSErrorFor(int errorCode, const std::string& systemText)
{
    if (errorCode == 0)
        return EOSError("An operating system call failed.", 0);
    return EOSError("System error, (OS Code " + std::to_string(errorCode) + "):\r\n" + systemText, errorCode);
}

} // namespace platform
