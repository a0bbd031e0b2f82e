// The binding's search for libzbar-0.dll with the system loader on Windows:
// the program's own folder and the system folders, never the current folder.
// Each test runs from a copy of this program in a folder that CMake lays out
// for it (see CMakeLists.txt) and first checks that layout.

#include "StandinControl.h"
#include "platform/core/Exceptions.h"
#include "zbar/ZBarLib.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <string>

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/"));
}

std::string CurrentFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
    return std::string(path, length);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ModulePath(HMODULE module)
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, length);
}

const std::string kLib = ZBarLib::ZBarLibName;

// The binding's failure to load: the OS code and the message's fixed parts
// (Wine words the system text differently from Windows).
void ExpectLoadFailure(int expectedCode)
{
    try {
        ZBarLib::zbar_processor_create(0);
        FAIL() << "the library was loaded";
    } catch (const platform::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), expectedCode);
        const std::string message = e.what();
        const std::string head = "System error, (OS Code " + std::to_string(expectedCode) + "):\r\n";
        EXPECT_EQ(message.rfind(head, 0), 0u) << message;
        EXPECT_GT(message.size(), head.size()) << "no system text";
    }
    EXPECT_EQ(ZBarLib::LibHandle.load(), nullptr);
    EXPECT_EQ(GetModuleHandleA(kLib.c_str()), nullptr);
}

TEST(LibrarySearch, AStandInInTheCurrentFolderIsNotLoaded)
{
    ASSERT_FALSE(FileExists(ProgramFolder() + "\\" + kLib)) << "layout: the program's folder must not hold it";
    ASSERT_TRUE(FileExists(CurrentFolder() + "\\" + kLib)) << "layout: the current folder must hold it";

    ExpectLoadFailure(ERROR_MOD_NOT_FOUND);

    // The file there is a working stand-in that the classic search, which
    // includes the current folder, does find: the test above can fail.
    HMODULE classic = LoadLibraryA(kLib.c_str());
    ASSERT_NE(classic, nullptr) << "the classic search did not find the stand-in either";
    EXPECT_EQ(Lower(ModulePath(classic)), Lower(CurrentFolder() + "\\" + kLib));
    EXPECT_NE(GetProcAddress(classic, "standin_reset"), nullptr);
    FreeLibrary(classic);
}

TEST(LibrarySearch, AStandInBesideTheProgramIsLoadedCalledAndReleasedOnce)
{
    const std::string beside = ProgramFolder() + "\\" + kLib;
    ASSERT_TRUE(FileExists(beside)) << "layout: the program's folder must hold it";
    ASSERT_FALSE(FileExists(CurrentFolder() + "\\" + kLib)) << "layout: the current folder must not hold it";

    // The binding loads first; the control then shares the loaded module.
    ZBarLib::PZbarProcessor processor = ZBarLib::zbar_processor_create(1);
    ASSERT_NE(ZBarLib::LibHandle.load(), nullptr);
    HMODULE loaded = GetModuleHandleA(kLib.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Lower(ModulePath(loaded)), Lower(beside));
    {
        StandinControl standin;
        EXPECT_EQ(standin.calls("zbar_processor_create"), 1);

        // Calls with several arguments, many times: a mismatch in the calling
        // convention would unbalance the stack and show up here.
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(ZBarLib::zbar_processor_init(processor, "", 1), 0);
        EXPECT_STREQ(ZBarLib::zbar_get_symbol_name(64), "QR-Code");
        ZBarLib::zbar_processor_destroy(processor);
        EXPECT_EQ(standin.calls("zbar_processor_init"), 1000);
        EXPECT_EQ(standin.liveProcessors(), 0);
    }

    ZBarLib::FinalizeZBarLib();
    EXPECT_EQ(GetModuleHandleA(kLib.c_str()), nullptr) << "not released, or released more than once is hidden";
    ZBarLib::LibHandle.store(nullptr);
}

TEST(LibrarySearch, AFileBesideTheProgramThatIsNoLibraryIsRefused)
{
    ASSERT_TRUE(FileExists(ProgramFolder() + "\\" + kLib)) << "layout: the program's folder must hold it";
    ExpectLoadFailure(ERROR_BAD_EXE_FORMAT);
}

TEST(LibrarySearch, AnEntryMissingFromTheLoadedFileFailsOnlyItsWrapper)
{
    ASSERT_TRUE(FileExists(ProgramFolder() + "\\" + kLib)) << "layout: the program's folder must hold it";
    try {
        ZBarLib::zbar_symbol_next(nullptr);
        FAIL() << "no exception";
    } catch (const platform::EOSError& e) {
        FAIL() << "an OS error for a missing entry: " << e.what();
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Entry point zbar_symbol_next not found in libzbar-0.dll");
    }
    EXPECT_NE(ZBarLib::LibHandle.load(), nullptr);
    EXPECT_STREQ(ZBarLib::zbar_get_symbol_name(64), "QR-Code");
    ZBarLib::FinalizeZBarLib();
    ZBarLib::LibHandle.store(nullptr);
}

} // namespace
