// The run-time binding: loading on first use, a lookup at every call, the
// failures and their messages, and one release at program end.

#include "DirLoader.h"
#include "StandinControl.h"
#include "StandinPaths.h"
#include "platform/core/Exceptions.h"
#include "zbar/ZBarLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

#ifndef _WIN32
#  include <stdlib.h>
#  include <unistd.h>
#endif

using namespace ZBarLib;
using testsupport::DirLoader;

namespace {

class ZBarLibTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FinalizeZBarLib();
        LibHandle.store(nullptr);
        platform::SetLoader(nullptr);
    }
};

TEST_F(ZBarLibTest, AnAbsentLibraryRaisesTheOsErrorAndIsTriedAgainNextTime)
{
    DirLoader::Use(StandinPaths::DirFull + std::string("/no-such-folder"));
    // The second pass shows that a failure is not remembered: Loads reads 1 after the first
    // attempt and 2 after the second.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            zbar_processor_create(0);
            FAIL() << "no exception";
        } catch (const platform::EOSError& e) {
            const std::string message = e.what();
#ifdef _WIN32
            // Windows and Wine word the text differently: only the code is fixed.
            EXPECT_EQ(e.ErrorCode(), 126); // ERROR_MOD_NOT_FOUND
            EXPECT_EQ(message.rfind("System error, (OS Code 126):\r\n", 0), 0u) << message;
#else
            EXPECT_EQ(e.ErrorCode(), ENOENT);
            // rfind with position 0 matches only at the start, so this pins the prefix and leaves
            // the rest of the loader's text open.
            EXPECT_EQ(message.rfind("System error, (OS Code 2):\r\n", 0), 0u) << message;
            EXPECT_NE(message.find("cannot open shared object file"), std::string::npos) << message;
#endif
        }
        EXPECT_EQ(LibHandle.load(), nullptr);
        EXPECT_EQ(DirLoader::Loads, attempt);
        // The load fails before any entry is asked for, so no lookup is counted.
        EXPECT_EQ(DirLoader::Lookups, 0);
    }
    // With a null handle there is nothing to give back, even after two failed loads.
    FinalizeZBarLib();
    EXPECT_EQ(DirLoader::Releases, 0);
}

TEST_F(ZBarLibTest, AFileThatIsNoLibraryRaisesAnOsError)
{
    DirLoader::Use(StandinPaths::DirNotALibrary);
    EXPECT_THROW(zbar_get_symbol_name(64), platform::EOSError);
    EXPECT_EQ(LibHandle.load(), nullptr);
}

#ifndef _WIN32
// A file that is found but is no library: the loader gives its reason as
// text only, with no errno, and that text is the message.
TEST_F(ZBarLibTest, AFileFoundButNotLoadableIsToldInTheLoadersWords)
{
    std::ifstream elf(StandinPaths::FileFull, std::ios::binary);
    const std::string library((std::istreambuf_iterator<char>(elf)), std::istreambuf_iterator<char>());
    // Longer than 64 bytes, so that both cuts below really shorten the library.
    ASSERT_GT(library.size(), 64u);
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    // Each content gets one step further in the loader. The 20 bytes are less than an ELF header;
    // the text is over 200 bytes, so its length passes and its first bytes fail; 64 bytes are a
    // whole 64-bit header whose program headers lie past the end of the file.
    const Case cases[] = {
        {"empty", "", "file too short"},
        {"text", std::string(200, 'x') + "\nNot a library, only text.\n", "invalid ELF header"},
        {"header cut short", library.substr(0, 20), "file too short"},
        {"header without its program headers", library.substr(0, 64), "cannot read file data"},
    };
    char folderTemplate[] = "/tmp/binding-tests-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template is a writable array and is
    // copied only afterwards.
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string file = folder + "/" + StandinPaths::FileName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the load.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        DirLoader::Use(folder);
        errno = EACCES; // left over from an earlier call: no reason of this load
        try {
            zbar_get_symbol_name(64);
            ADD_FAILURE() << "no exception";
        } catch (const platform::EOSError& e) {
            // A binding that trusted errno here would report the EACCES set above instead of 0.
            EXPECT_EQ(e.ErrorCode(), 0);
            EXPECT_EQ(std::string(e.what()), file + ": " + c.reason);
        }
        EXPECT_EQ(LibHandle.load(), nullptr);
    }
    std::remove(file.c_str());
    rmdir(folder.c_str());
}
#endif

// The entry is the name the message must carry, which can differ from the wrapper called:
// zbar_processor_error_spew fails on _zbar_error_spew.
struct MissingEntryCase {
    const char* dir;
    const char* entry;
    std::function<void()> call;
};

TEST_F(ZBarLibTest, AMissingEntryFailsOnlyItsWrappersEveryTime)
{
    // The null arguments never reach the library, because the lookup throws first.
    const MissingEntryCase cases[] = {
        {StandinPaths::DirNoSymbolNext, "zbar_symbol_next", [] { zbar_symbol_next(nullptr); }},
        {StandinPaths::DirNoErrorEntries, "_zbar_error_spew", [] { zbar_processor_error_spew(nullptr, 0); }},
        {StandinPaths::DirNoErrorEntries, "_zbar_get_error_code", [] { zbar_processor_get_error_code(nullptr); }},
        {StandinPaths::DirNoErrorEntries, "_zbar_error_spew", [] { _zbar_error_spew(nullptr, 0); }},
        {StandinPaths::DirNoErrorEntries, "_zbar_error_string", [] { zbar_processor_error_string(nullptr, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        DirLoader::Use(c.dir);
        StandinControl standin((std::string(c.dir) + "/" + StandinPaths::FileName).c_str());
        // Called twice, since a failed lookup must fail the same way again and not leave a null
        // address to be called.
        for (int i = 0; i < 2; ++i) {
            try {
                c.call();
                FAIL() << "no exception";
            } catch (const platform::EOSError&) {
                FAIL() << "a missing entry is no OS error";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("Entry point ") + c.entry + " not found in " + StandinPaths::FileName);
            }
        }
        EXPECT_NE(LibHandle.load(), nullptr) << "the library stays loaded";
        EXPECT_STREQ(zbar_get_symbol_name(64), "QR-Code") << "other entries keep working";
        // Two failing calls and one good call share a single load.
        EXPECT_EQ(DirLoader::Loads, 1);
        // Releases this case's library and clears the handle; otherwise the next case would still
        // call into the previous folder's library.
        FinalizeZBarLib();
        LibHandle.store(nullptr);
    }
}

TEST_F(ZBarLibTest, LoadsOnceAndLooksUpAtEveryCall)
{
    DirLoader::Use(StandinPaths::DirFull);
    StandinControl standin(StandinPaths::FileFull);
    standin.reset();
    PZbarProcessor p = zbar_processor_create(0);
    ASSERT_NE(p, nullptr);
    zbar_processor_set_data_handler(p, nullptr, nullptr);
    // The scripted result serves one call: the first init returns -7, the second falls back to 0.
    standin.pushResult("zbar_processor_init", -7);
    EXPECT_EQ(zbar_processor_init(p, "", 1), -7) << "results pass unchanged";
    // The same entry again is looked up again: no address is kept.
    EXPECT_EQ(zbar_processor_init(p, "", 1), 0);
    standin.setErrorString("the library's own words");
    EXPECT_STREQ(zbar_processor_error_string(p, 3), "the library's own words");
    zbar_processor_destroy(p);
    EXPECT_EQ(DirLoader::Loads, 1);
    // One lookup for each call so far: create, set_data_handler, init twice, error_string and
    // destroy make 6.
    EXPECT_EQ(DirLoader::Lookups, 6);
    EXPECT_EQ(standin.logLines(),
              (std::vector<std::string>{"zbar_processor_create(0)", "zbar_processor_set_data_handler(p1,null,null)",
                                        "zbar_processor_init(p1,\"\",1)", "zbar_processor_init(p1,\"\",1)",
                                        "_zbar_error_string(p1,3)", "zbar_processor_destroy(p1)"}));
    // A null processor comes back as null and raises nothing. This call stands after the count
    // above, which it would make 7.
    standin.pushResult("zbar_processor_create", 0);
    EXPECT_EQ(zbar_processor_create(0), nullptr);

    FinalizeZBarLib();
    EXPECT_EQ(DirLoader::Releases, 1);
}

TEST_F(ZBarLibTest, TwoConcurrentFirstLoadsAreReleasedOnce)
{
    DirLoader::Use(StandinPaths::DirFull);
    StandinControl standin(StandinPaths::FileFull);
    // Both threads find the library not loaded, as two quick scans might.
    for (int round = 0; round < 20 && DirLoader::Loads < 2; ++round) {
        // Back to the unloaded state, so that both threads of this round can meet a null handle.
        // Rounds repeat, at most 20 times, until one of them has counted two loads.
        FinalizeZBarLib();
        LibHandle.store(nullptr);
        DirLoader::Use(StandinPaths::DirFull);
        std::thread a([] { zbar_get_symbol_name(64); });
        std::thread b([] { zbar_get_symbol_name(64); });
        a.join();
        b.join();
    }
    // Taken after both joins, so a release made during the race itself is left out and only the
    // one at the end is measured.
    const int releasesBefore = DirLoader::Releases;
    FinalizeZBarLib();
    EXPECT_EQ(DirLoader::Releases - releasesBefore, 1);
    LibHandle.store(nullptr);
}

TEST_F(ZBarLibTest, FinalizingWithoutAnyCallReleasesNothing)
{
    DirLoader::Use(StandinPaths::DirFull);
    FinalizeZBarLib();
    EXPECT_EQ(DirLoader::Releases, 0);
}

// The program's own loader with the platform's search (LD_LIBRARY_PATH is
// set to the stand-in's folder for this test).
TEST_F(ZBarLibTest, TheBareNameIsFoundByTheStandardSearch)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows searches the program's folder, not PATH: see tests/windows (LibrarySearch)";
#endif
    platform::SetLoader(nullptr);
    ASSERT_STREQ(zbar_get_symbol_name(128), "CODE-128");
    EXPECT_TRUE(StandinControl::isLoaded());
    StandinControl standin;
    EXPECT_GE(standin.calls("zbar_get_symbol_name"), 1);
}

} // namespace
