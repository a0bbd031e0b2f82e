// Checks the stand-in itself, calling its library entries the way the binding
// does, so that the binding's and worker's tests can trust what it scripts.

#include "StandinControl.h"
#include "StandinPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(_WIN32)
using Module = HMODULE;
Module openFile(const char* file) { return LoadLibraryA(file); }
void* entryOf(Module lib, const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); }
void closeFile(Module lib) { FreeLibrary(lib); }
#else
using Module = void*;
// RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
// file's symbols out of the lookups of other libraries.
Module openFile(const char* file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
void* entryOf(Module lib, const char* name) { return dlsym(lib, name); }
void closeFile(Module lib) { dlclose(lib); }
#endif

// The complete set, against which the variants test checks each file for both present and missing
// entries.
constexpr const char* kLibraryEntries[] = {
    "zbar_processor_create",      "zbar_processor_destroy",
    "zbar_processor_init",        "zbar_processor_set_data_handler",
    "zbar_processor_set_visible", "zbar_processor_set_active",
    "zbar_processor_user_wait",   "_zbar_error_spew",
    "_zbar_get_error_code",       "zbar_image_first_symbol",
    "zbar_symbol_next",           "zbar_symbol_get_type",
    "zbar_symbol_get_data",       "zbar_symbol_get_count",
    "zbar_get_symbol_name",       "zbar_symbol_get_data_length",
    "_zbar_error_string",
};

using Handler = void (*)(void* image, const void* userData);

// The library's entries, typed as the binding declares them.
struct Library {
    explicit Library(Module lib) : lib_(lib) {}
    // Looks the entry up on every call. A missing one throws, so the test fails with its name
    // instead of calling a null pointer. F must match the entry's real signature, as nothing
    // checks the cast.
    template <class F> F get(const char* name) const
    {
        void* entry = entryOf(lib_, name);
        if (!entry)
            throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(entry);
    }
    void* create(int threaded) const { return get<void* (*)(int)>("zbar_processor_create")(threaded); }
    void destroy(void* p) const { get<void (*)(void*)>("zbar_processor_destroy")(p); }
    int init(void* p, const char* dev, int display) const
    {
        return get<int (*)(void*, const char*, int)>("zbar_processor_init")(p, dev, display);
    }
    Handler setHandler(void* p, Handler h, const void* user) const
    {
        return get<Handler (*)(void*, Handler, const void*)>("zbar_processor_set_data_handler")(p, h, user);
    }
    int setVisible(void* p, int v) const { return get<int (*)(void*, int)>("zbar_processor_set_visible")(p, v); }
    int setActive(void* p, int v) const { return get<int (*)(void*, int)>("zbar_processor_set_active")(p, v); }
    int wait(void* p, int timeout) const { return get<int (*)(void*, int)>("zbar_processor_user_wait")(p, timeout); }
    int spew(const void* p, int v) const { return get<int (*)(const void*, int)>("_zbar_error_spew")(p, v); }
    int errorCode(const void* p) const { return get<int (*)(const void*)>("_zbar_get_error_code")(p); }
    const char* errorString(const void* p, int v) const
    {
        return get<const char* (*)(const void*, int)>("_zbar_error_string")(p, v);
    }
    void* first(void* image) const { return get<void* (*)(void*)>("zbar_image_first_symbol")(image); }
    void* next(void* s) const { return get<void* (*)(void*)>("zbar_symbol_next")(s); }
    int type(void* s) const { return get<int (*)(void*)>("zbar_symbol_get_type")(s); }
    const char* data(void* s) const { return get<const char* (*)(void*)>("zbar_symbol_get_data")(s); }
    unsigned length(void* s) const { return get<unsigned (*)(void*)>("zbar_symbol_get_data_length")(s); }
    int count(void* s) const { return get<int (*)(void*)>("zbar_symbol_get_count")(s); }
    const char* name(int type) const { return get<const char* (*)(int)>("zbar_get_symbol_name")(type); }

private:
    Module lib_;
};

class StandinTest : public ::testing::Test {
protected:
    StandinControl control{StandinPaths::FileFull};
    Module lib = openFile(StandinPaths::FileFull);
    // Built from lib, so it must stay declared after it: members are initialised in the order of
    // declaration.
    Library zbar{lib};

    // The scripted state belongs to the library and not to the fixture, so each test resets it to
    // get ids from 1, empty queues and an empty log.
    void SetUp() override { control.reset(); }
    void TearDown() override { closeFile(lib); }
};

// What a handler saw: per image, its symbols as "type:data:count".
struct Seen {
    const Library* zbar = nullptr;
    std::vector<std::vector<std::string>> images;
    std::vector<const void*> userData;
    std::vector<unsigned long long> threads;
    const StandinControl* control = nullptr;
};
// The handler is a plain function pointer without captures, so it reaches the test's record
// through this. It must be set before a wait that delivers images to recordingHandler.
Seen* gSeen = nullptr;

void recordingHandler(void* image, const void* userData)
{
    std::vector<std::string> symbols;
    // Follows the chain until next() gives null. The order of the calls in this loop is the order
    // the expected log lists, so changing it changes that test.
    for (void* s = gSeen->zbar->first(image); s; s = gSeen->zbar->next(s)) {
        const int type = gSeen->zbar->type(s);
        const char* data = gSeen->zbar->data(s);
        const unsigned length = gSeen->zbar->length(s);
        const int count = gSeen->zbar->count(s);
        std::string text = data ? "" : "<null>";
        // Goes by the length and not by the terminator, so embedded zeros show: the three bytes a,
        // 0, b become a\0b in the text. Null data skips the loop and stays <null>.
        for (unsigned i = 0; data && i < length; ++i)
            text += data[i] ? std::string(1, data[i]) : std::string("\\0");
        // The byte just after the data has to be zero, for callers that read it as a C string.
        if (data && data[length] != 0)
            text += "<no terminator>";
        symbols.push_back(std::to_string(type) + ":" + text + ":" + std::to_string(count));
    }
    gSeen->images.push_back(symbols);
    gSeen->userData.push_back(userData);
    gSeen->threads.push_back(gSeen->control->currentThread());
}

TEST_F(StandinTest, HandsTheImagesOfAWaitToTheHandlerInOrderBeforeItReturns)
{
    Seen seen{&zbar, {}, {}, {}, &control};
    gSeen = &seen;
    // Only its address matters: it is the user pointer expected back with each image.
    int owner = 0;

    void* p = zbar.create(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zbar.setHandler(p, recordingHandler, &owner), nullptr);
    EXPECT_EQ(control.lastUserData(), &owner);

    control.imageBegin();
    // The length is given explicitly, as a view made from the bare literal would end at the first
    // zero.
    control.imageSymbol(64, std::string_view("a\0b", 3), 1);
    control.imageSymbol(13, nullptr, 0, 2);
    control.imageEnd();
    // An image without symbols still has to reach the handler, which records an empty list for it.
    control.imageBegin();
    control.imageEnd();
    control.imageSymbol(128, "xyz", -1, -1); // opens an image of its own
    control.pushWait(32);

    // All three images are handed over inside this call, so the record can be compared as soon as
    // it returns.
    EXPECT_EQ(zbar.wait(p, 100), 32);
    const std::vector<std::vector<std::string>> expected{{"64:a\\0b:1", "13:<null>:2"}, {}, {"128:xyz:-1"}};
    EXPECT_EQ(seen.images, expected);
    EXPECT_EQ(seen.userData, (std::vector<const void*>(3, &owner)));
    EXPECT_EQ(seen.threads, (std::vector<unsigned long long>(3, control.currentThread())));
    EXPECT_EQ(control.lastHandlerThread(), control.currentThread());
    EXPECT_EQ(control.calls("handler"), 3);

    EXPECT_EQ(zbar.wait(p, 0), 0); // nothing scripted: idle, no image
    EXPECT_EQ(control.calls("handler"), 3);
    // Setting a handler returns the one it replaces; the first call above returned null for the
    // same reason.
    EXPECT_EQ(zbar.setHandler(p, nullptr, nullptr), recordingHandler);
    zbar.destroy(p);
    EXPECT_EQ(control.liveProcessors(), 0);
    gSeen = nullptr;

    // Objects appear by kind and number, and handler and user data as plain words, because
    // addresses differ from run to run. The second image has no symbols, so i2 shows only the
    // request for its first one. The calls made through control leave no line.
    const std::vector<std::string> log{
        "zbar_processor_create(1)",
        "zbar_processor_set_data_handler(p1,handler,user)",
        "zbar_processor_user_wait(p1,100)",
        "zbar_image_first_symbol(i1)",
        "zbar_symbol_get_type(s1)",
        "zbar_symbol_get_data(s1)",
        "zbar_symbol_get_data_length(s1)",
        "zbar_symbol_get_count(s1)",
        "zbar_symbol_next(s1)",
        "zbar_symbol_get_type(s2)",
        "zbar_symbol_get_data(s2)",
        "zbar_symbol_get_data_length(s2)",
        "zbar_symbol_get_count(s2)",
        "zbar_symbol_next(s2)",
        "zbar_image_first_symbol(i2)",
        "zbar_image_first_symbol(i3)",
        "zbar_symbol_get_type(s3)",
        "zbar_symbol_get_data(s3)",
        "zbar_symbol_get_data_length(s3)",
        "zbar_symbol_get_count(s3)",
        "zbar_symbol_next(s3)",
        "zbar_processor_user_wait(p1,0)",
        "zbar_processor_set_data_handler(p1,null,null)",
        "zbar_processor_destroy(p1)",
    };
    EXPECT_EQ(control.logLines(), log);
}

TEST_F(StandinTest, ScriptedResultsComeFirstThenTheDefaults)
{
    // A scripted 0 becomes a null pointer, as if creation had failed. It uses up no id: the
    // processor created next is still p1, as the texts below show.
    control.pushResult("zbar_processor_create", 0);
    EXPECT_EQ(zbar.create(0), nullptr);
    void* p = zbar.create(0);
    ASSERT_NE(p, nullptr);

    struct Case {
        const char* entry;
        long scripted;
        int defaultValue;
        // The lambdas capture nothing, so they convert to plain function pointers and the cases
        // can stand in a simple table.
        int (*call)(const Library&, void*);
    };
    const Case cases[] = {
        {"zbar_processor_init", -1, 0, [](const Library& z, void* q) { return z.init(q, "", 1); }},
        {"zbar_processor_set_visible", -1, 0, [](const Library& z, void* q) { return z.setVisible(q, 1); }},
        {"zbar_processor_set_active", -1, 0, [](const Library& z, void* q) { return z.setActive(q, 1); }},
        {"_zbar_error_spew", 2, 1, [](const Library& z, void* q) { return z.spew(q, 0); }},
        {"_zbar_get_error_code", 5, 0, [](const Library& z, void* q) { return z.errorCode(q); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // One result is queued and two calls follow: the first takes it, the second finds the
        // queue empty and gives the default. For _zbar_error_spew that is 2, then 1.
        control.pushResult(c.entry, c.scripted);
        EXPECT_EQ(c.call(zbar, p), c.scripted);
        EXPECT_EQ(c.call(zbar, p), c.defaultValue);
        EXPECT_EQ(control.calls(c.entry), 2);
    }
    // The refusal of an entry outside the scriptable list arrives here as an exception, so a
    // misspelt name cannot pass unnoticed.
    EXPECT_THROW(control.pushResult("zbar_processor_user_wait", 1), std::invalid_argument);

    EXPECT_STREQ(zbar.name(64), "QR-Code");
    EXPECT_STREQ(zbar.name(128), "CODE-128");
    EXPECT_STREQ(zbar.name(999), "UNKNOWN");
    // Null and the empty string are separate overrides and must come back as such.
    control.setSymbolName(64, nullptr);
    control.setSymbolName(13, "");
    EXPECT_EQ(zbar.name(64), nullptr);
    EXPECT_STREQ(zbar.name(13), "");

    EXPECT_STREQ(zbar.errorString(p, 0), "ERROR: zbar processor in standin():\n    scripted library error of p1\n");
    control.setErrorString("WARNING: zbar video in probe():\n    none\n");
    EXPECT_STREQ(zbar.errorString(p, 0), "WARNING: zbar video in probe():\n    none\n");
    // Null text is a scripted answer of its own; it does not bring the default back, which takes
    // the reset further down.
    control.setErrorString(nullptr);
    EXPECT_EQ(zbar.errorString(p, 0), nullptr);

    // Drops the lines of the calls so far, so the expected log starts with the next init.
    control.logClear();
    zbar.init(nullptr, nullptr, 0);
    zbar.init(p, "/dev/\"x\"", 1);
    zbar.destroy(p);
    zbar.spew(p, 0);
    // An address the registry has never seen is logged only as nonnull.
    int notOurs = 0;
    zbar.errorCode(&notOurs);
    zbar.errorString(p, 1);
    const std::vector<std::string> log{
        "zbar_processor_init(null,null,0)", "zbar_processor_init(p1,\"/dev/\\\"x\\\"\",1)",
        "zbar_processor_destroy(p1)",       "_zbar_error_spew(p1(destroyed),0)",
        "_zbar_get_error_code(nonnull)",    "_zbar_error_string(p1(destroyed),1)",
    };
    EXPECT_EQ(control.logLines(), log);

    control.reset();
    EXPECT_NE(zbar.errorString(nullptr, 0), nullptr) << "reset gives the default text back";
    // Removes the line of the error text call just made, so only the name lookup and the creation
    // remain to compare.
    control.logClear();
    EXPECT_STREQ(zbar.name(64), "QR-Code");
    EXPECT_EQ(control.calls("_zbar_error_spew"), 0);
    EXPECT_NE(zbar.create(0), nullptr);
    EXPECT_EQ(control.logLines(), (std::vector<std::string>{"zbar_get_symbol_name(64)", "zbar_processor_create(0)"}));
}

TEST_F(StandinTest, WaitsGoToTheirProcessorAndIdleWaitsEndOnRelease)
{
    void* p1 = zbar.create(0);
    void* p2 = zbar.create(0);
    // This wait is first in the queue but belongs to processor 2, so p1 has to skip it and take
    // the 32, which is open to any processor. The numbers 1 and 2 hold because the fixture's reset
    // restarts the ids.
    control.pushWait(113, 2);
    control.pushWait(32);
    control.pushBlock(1);
    EXPECT_EQ(zbar.wait(p1, 10), 32); // passes over the wait for p2
    EXPECT_EQ(zbar.wait(p1, 10), 0);  // the block marker
    EXPECT_EQ(zbar.wait(p2, 10), 113);
    // Each wait was taken exactly once, the skipped one included.
    EXPECT_EQ(control.pendingWaits(), 0);
    EXPECT_EQ(zbar.wait(nullptr, 10), -1);

    int endless = 0;
    std::thread worker([&] { endless = zbar.wait(p1, -1); });
    // It does not matter whether the worker is already waiting: the release is a lasting flag as
    // well as a wake-up, so a wait that begins later ends too. Without it join() would hang, as
    // the timeout of -1 sets no limit.
    control.release();
    worker.join();
    EXPECT_EQ(endless, -1);
    // Checked first because 0 stands for no call yet, which would also differ from the current
    // thread.
    EXPECT_NE(control.lastWaitThread(), 0ULL);
    EXPECT_NE(control.lastWaitThread(), control.currentThread());
}

// Stands outside the fixture, because each case opens and closes a file of its own.
TEST(StandinVariants, ExportTheirEntriesUnderTheLibrarysSoname)
{
    struct Case {
        const char* file;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {StandinPaths::FileFull, {}},
        {StandinPaths::FileNoSymbolNext, {"zbar_symbol_next"}},
        {StandinPaths::FileNoErrorEntries, {"_zbar_error_spew", "_zbar_get_error_code", "_zbar_error_string"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Module lib = openFile(c.file);
        ASSERT_NE(lib, nullptr);
        for (const char* entry : kLibraryEntries) {
            // The list holds std::string, so find() compares the text and not the pointers.
            bool expectMissing = std::find(c.missing.begin(), c.missing.end(), entry) != c.missing.end();
            // Fails both ways: when an expected entry is absent, and when one that the variant
            // should lack is there.
            EXPECT_EQ(entryOf(lib, entry) == nullptr, expectMissing) << entry;
        }
        EXPECT_NE(entryOf(lib, "standin_reset"), nullptr);
#if !defined(_WIN32)
        // A load by the bare name finds the loaded file by its soname.
        void* byName = dlopen("libzbar.so.0", RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD loads nothing and gives the existing handle if the name matches. It still
        // takes a reference, which is why a found handle is closed again.
        EXPECT_EQ(byName, lib);
        if (byName)
            dlclose(byName);
#endif
        // Closed before the next case, as a variant left loaded under the same soname could answer
        // the next lookup by name.
        closeFile(lib);
    }
    // A failed open gives null, which the test wants for a file that is no library.
    EXPECT_EQ(openFile(StandinPaths::FileNotALibrary), nullptr);
}

} // namespace
