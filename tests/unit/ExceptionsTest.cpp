/*
 * Checks the two functions that turn failures into text: OsErrorText for a system error code, and
 * ExceptionMessage for a caught exception. The expected system texts depend on the platform, so
 * the first test has a branch for each. The second throws one value after another through a small
 * lambda and compares the whole message, including the cases without a code or without a text.
 */
#include "platform/core/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

using platform::ExceptionMessage;
using platform::OsErrorText;

namespace {

bool EndsInLineEndOrSpace(const std::string& text)
{
    // back() is undefined on an empty string, so emptiness is tested first.
    return !text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ');
}

} // namespace

TEST(OsErrorText, GivesTheSystemsTextForTheCodeWithoutALineEnd)
{
#ifdef _WIN32
    // Windows and Wine word the text differently: it must be there, for the
    // code given and not for the thread's last error.
    const std::string notFound = OsErrorText(2); // ERROR_FILE_NOT_FOUND
    const std::string denied = OsErrorText(5);   // ERROR_ACCESS_DENIED
    EXPECT_FALSE(notFound.empty());
    EXPECT_FALSE(denied.empty());
    EXPECT_NE(notFound, denied);
    EXPECT_FALSE(EndsInLineEndOrSpace(notFound)) << notFound;
    EXPECT_FALSE(EndsInLineEndOrSpace(denied)) << denied;
    EXPECT_EQ(OsErrorText(0x7fff0000), ""); // the system has no text for it
#else
    EXPECT_EQ(OsErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(OsErrorText(EAGAIN), "Resource temporarily unavailable");
    const std::string unknown = OsErrorText(99999);
    // Only the number is looked for, as the wording around an unknown code is left to the system.
    EXPECT_NE(unknown.find("99999"), std::string::npos) << unknown;
    EXPECT_FALSE(EndsInLineEndOrSpace(unknown));
#endif
}

TEST(ExceptionMessage, IsWhatAStandardExceptionSaysElseAFixedText)
{
    // Takes any type by value and throws it, so the exception pointer is made inside a real catch
    // block, where current_exception() is not null.
    const auto message = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return ExceptionMessage(std::current_exception());
        }
    };
    EXPECT_EQ(message(platform::EThread("Thread creation error: x")), "Thread creation error: x");
    EXPECT_EQ(message(platform::OSErrorFor(2, "gone")), "System error, (OS Code 2):\r\ngone");
    // Code 0 means there is no system code: the text then stands alone, and an empty text gives
    // way to a fixed sentence.
    EXPECT_EQ(message(platform::OSErrorFor(0, "lib.so: file too short")), "lib.so: file too short");
    EXPECT_EQ(message(platform::OSErrorFor(0, "")), "An operating system call failed.");
    EXPECT_EQ(message(std::runtime_error("plain")), "plain");
    // An int carries no message, so the fixed text is returned.
    EXPECT_EQ(message(42), "Unknown exception");
}
