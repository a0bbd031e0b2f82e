// One report from the library's data handler to the new last line of the
// log, with the main loop idle, and the same with a long log already there.
// The main thread runs the Qt loop with the real main window; the
// benchmarks run on a second thread that plays the scanner worker and hands
// DataHandler a frame that Debian's real libzbar has decoded.

#include "app/Unit1.h"
#include "platform/qt/Application.h"
#include "zbar/ZBarLib.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---- a frame the real library decodes --------------------------------------

// The library's image calls, held by the benchmark (not part of the binding).
struct TImageApi {
    void* (*ScannerCreate)();
    void (*ScannerDestroy)(void*);
    void* (*ImageCreate)();
    void (*ImageDestroy)(void*);
    void (*SetFormat)(void*, unsigned long);
    void (*SetSize)(void*, unsigned, unsigned);
    void (*SetData)(void*, const void*, unsigned long, void (*)(void*));
    int (*ScanImage)(void*, void*);
};

template <typename F> void Resolve(void* lib, const char* name, F& fn)
{
    void* address = dlsym(lib, name);
    if (!address)
        throw std::runtime_error(std::string("libzbar lacks ") + name);
    std::memcpy(&fn, &address, sizeof fn);
}

constexpr unsigned kWidth = 640, kHeight = 480;
// Two codes, reported in turn, so that the status text changes each time as
// it does in a real scan.
constexpr const char* kEan13[2] = {"5901234123457", "4006381333931"};
constexpr const char* kExpectedLine[2] = {"Barcode Read: EAN-13 5901234123457", "Barcode Read: EAN-13 4006381333931"};

// An EAN-13 symbol drawn on a white greyscale frame, 3 pixels a module.
std::vector<unsigned char> DrawEan13(const char* digits)
{
    static const char* const L[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                      "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* const G[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                      "0111001", "0000101", "0010001", "0001001", "0010111"};
    static const char* const R[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                      "1001110", "1010000", "1000100", "1001000", "1110100"};
    static const char* const Parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                           "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    std::string modules = "101";
    const int first = digits[0] - '0';
    for (int i = 1; i <= 6; ++i)
        modules += (Parity[first][i - 1] == 'L' ? L : G)[digits[i] - '0'];
    modules += "01010";
    for (int i = 7; i <= 12; ++i)
        modules += R[digits[i] - '0'];
    modules += "101";

    std::vector<unsigned char> frame(kWidth * kHeight, 255);
    const unsigned scale = 3;
    const unsigned left = (kWidth - static_cast<unsigned>(modules.size()) * scale) / 2;
    for (unsigned y = 140; y < 340; ++y)
        for (std::size_t m = 0; m < modules.size(); ++m)
            if (modules[m] == '1')
                for (unsigned s = 0; s < scale; ++s)
                    frame[y * kWidth + left + m * scale + s] = 0;
    return frame;
}

struct TDecodedFrame {
    TImageApi Api{};
    void* Scanner = nullptr;
    void* Image = nullptr;
    std::vector<unsigned char> Pixels;

    explicit TDecodedFrame(const char* digits)
    {
        // The binding's load first: the same library object for both.
        ZBarLib::zbar_get_symbol_name(0);
        void* lib = dlopen(ZBarLib::ZBarLibName, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            throw std::runtime_error(std::string("cannot load ") + ZBarLib::ZBarLibName);
        Resolve(lib, "zbar_image_scanner_create", Api.ScannerCreate);
        Resolve(lib, "zbar_image_scanner_destroy", Api.ScannerDestroy);
        Resolve(lib, "zbar_image_create", Api.ImageCreate);
        Resolve(lib, "zbar_image_destroy", Api.ImageDestroy);
        Resolve(lib, "zbar_image_set_format", Api.SetFormat);
        Resolve(lib, "zbar_image_set_size", Api.SetSize);
        Resolve(lib, "zbar_image_set_data", Api.SetData);
        Resolve(lib, "zbar_scan_image", Api.ScanImage);
        Pixels = DrawEan13(digits);
        Scanner = Api.ScannerCreate();
        Image = Api.ImageCreate();
        const unsigned long y800 = 'Y' | ('8' << 8) | ('0' << 16) | (static_cast<unsigned long>('0') << 24);
        Api.SetFormat(Image, y800);
        Api.SetSize(Image, kWidth, kHeight);
        Api.SetData(Image, Pixels.data(), Pixels.size(), nullptr);
        if (Api.ScanImage(Scanner, Image) != 1)
            throw std::runtime_error("the drawn EAN-13 frame did not decode to one symbol");
    }
    ~TDecodedFrame()
    {
        if (Image)
            Api.ImageDestroy(Image);
        if (Scanner)
            Api.ScannerDestroy(Scanner);
    }
};

// ---- the worker side -------------------------------------------------------

// A worker as the start button makes it, never started: the benchmark
// thread calls its data handler the way the library's wait would.
class TIdleWorker : public TThreadZBar {
protected:
    void Execute() override {}
};

struct THarness {
    TDecodedFrame Frames[2] = {TDecodedFrame(kEan13[0]), TDecodedFrame(kEan13[1])};
    unsigned Reports = 0;      // which frame goes next
    unsigned LastCodeMain = 0; // the code last reported into each window
    unsigned LastCodeLong = 0;
    unsigned& LastCodeOf(const TForm1* form) { return form == Long ? LastCodeLong : LastCodeMain; }
    TIdleWorker* Worker = nullptr;
    // The window the next report goes to: the main window, or a second one
    // whose log is kept long.
    TForm1* Target = nullptr;
    TForm1* Main = nullptr;
    TForm1* Long = nullptr;
    // When the main thread began and ended BarcodeRead for the last report.
    Clock::time_point MainStart, MainEnd;
};
THarness* gHarness = nullptr;
bool gShort = false;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int LogLines(TForm1* form)
{
    int lines = 0;
    platform::TThread::Synchronize([&] {
        const QTextDocument* doc = form->mem->document();
        lines = doc->isEmpty() ? 0 : doc->blockCount();
    });
    return lines;
}

std::string LastLogLine(TForm1* form)
{
    std::string line;
    platform::TThread::Synchronize([&] { line = form->mem->document()->lastBlock().text().toStdString(); });
    return line;
}

void ClearLog(TForm1* form)
{
    platform::TThread::Synchronize([form] { form->mem->clear(); });
}

// Brings a log to `lines` report lines (or a few more, left by an earlier
// repetition), as a scan would: one report at a time, the loop free
// between batches to paint.
void FillLog(TForm1* form, int lines)
{
    if (LogLines(form) > (lines ? lines + lines / 20 + 5000 : 0))
        ClearLog(form);
    for (int have = LogLines(form); have < lines;) {
        const int batch = std::min(1000, lines - have);
        platform::TThread::Synchronize([form, batch] {
            for (int i = 0; i < batch; ++i)
                form->ReportMessage(QString::fromUtf8(kExpectedLine[i % 2]));
        });
        have += batch;
    }
}

// Frames come at most 30 a second; this gap leaves the loop idle (and the
// previous line painted) before each report.
constexpr auto kIdleGap = std::chrono::milliseconds(2);

// The figures of a series of reports.
struct TSeries {
    std::vector<double> Line, Wake, Main, Back;
    explicit TSeries(std::size_t n)
    {
        Line.reserve(n);
        Wake.reserve(n);
        Main.reserve(n);
        Back.reserve(n);
    }
};

// One report into `target`: the handler's call (t0), the main thread
// taking it up, the line in the log (the end of BarcodeRead), and the
// handler's return. Returns the time to the line.
double OneReport(TForm1* target, TSeries& series)
{
    THarness& h = *gHarness;
    h.Target = target;
    const unsigned code = h.Reports++ % 2;
    h.LastCodeOf(target) = code;
    void* image = h.Frames[code].Image;
    std::this_thread::sleep_for(kIdleGap);
    const Clock::time_point t0 = Clock::now();
    DataHandler(static_cast<ZBarLib::PZbarImage>(image), h.Worker);
    const Clock::time_point t1 = Clock::now();
    const double us = Us(h.MainEnd - t0);
    series.Line.push_back(us);
    series.Wake.push_back(Us(h.MainStart - t0));
    series.Main.push_back(Us(h.MainEnd - h.MainStart));
    series.Back.push_back(Us(t1 - t0));
    return us;
}

bool CheckLastLine(benchmark::State& state, TForm1* form)
{
    const std::string last = LastLogLine(form);
    if (last == kExpectedLine[gHarness->LastCodeOf(form)])
        return true;
    state.SkipWithError(("last log line is '" + last + "'").c_str());
    return false;
}

void BM_OneReport(benchmark::State& state)
{
    THarness& h = *gHarness;
    ClearLog(h.Main);
    TSeries series(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state)
        state.SetIterationTime(OneReport(h.Main, series) / 1e6);
    if (!CheckLastLine(state, h.Main))
        return;
    state.counters["median_us"] = Percentile(series.Line, 0.5);
    state.counters["p99_us"] = Percentile(series.Line, 0.99);
    state.counters["wake_median_us"] = Percentile(series.Wake, 0.5);
    state.counters["main_median_us"] = Percentile(series.Main, 0.5);
    state.counters["return_median_us"] = Percentile(series.Back, 0.5);
}

// Times call(i) for the i-th iteration, each after the idle gap, from this
// (the worker's) thread; the median and the 99th percentile as counters.
template <typename Call> void TimeIdleCalls(benchmark::State& state, Call&& call)
{
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const std::size_t i = samples.size();
        std::this_thread::sleep_for(kIdleGap);
        const Clock::time_point t0 = Clock::now();
        call(i);
        const double us = Us(Clock::now() - t0);
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
    }
    state.counters["median_us"] = Percentile(samples, 0.5);
    state.counters["p99_us"] = Percentile(samples, 0.99);
}

// A report that wraps onto several rows of the log (200 characters of words
// after the prefix, about five rows at the window's width), the main thread
// taking it up and adding it, as BM_OneReport without the library's part.
void BM_WrappedReport(benchmark::State& state)
{
    THarness& h = *gHarness;
    ClearLog(h.Main);
    const QString words[2] = {QStringLiteral("alpha beta gamma delta "), QStringLiteral("one two three four five ")};
    QString lines[2];
    for (int i = 0; i < 2; ++i) {
        lines[i] = QStringLiteral("Barcode Read: QR-Code ");
        while (lines[i].size() < 222)
            lines[i] += words[i];
    }
    TimeIdleCalls(state, [&](std::size_t i) {
        const QString& line = lines[i % 2];
        platform::TThread::Synchronize([&] { h.Main->ReportMessage(line); });
    });
}

// The thread hand-over alone: an empty synchronised call, loop idle.
void BM_HandOver(benchmark::State& state)
{
    TimeIdleCalls(state, [](std::size_t) { platform::TThread::Synchronize([] {}); });
}

// The peer's report: zbarcam writes one line to its standard output and
// flushes it. Here a pipe that a reader thread drains.
void BM_PeerStdoutLine(benchmark::State& state)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    std::thread reader([fd = fds[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    FILE* out = fdopen(fds[1], "w");
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        std::this_thread::sleep_for(kIdleGap);
        const Clock::time_point t0 = Clock::now();
        std::fprintf(out, "%s:%s\n", "EAN-13", kEan13[samples.size() % 2]);
        std::fflush(out);
        const double us = Us(Clock::now() - t0);
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
    }
    std::fclose(out);
    reader.join();
    close(fds[0]);
    state.counters["median_us"] = Percentile(samples, 0.5);
    state.counters["p99_us"] = Percentile(samples, 0.99);
}

// A long scan: the second window's log holds N lines; reports alternate
// between it and the main window, whose log is emptied before each of its
// reports, so that both sizes are timed side by side under the same load.
void BM_LongScan(benchmark::State& state)
{
    THarness& h = *gHarness;
    const int lines = static_cast<int>(state.range(0));
    FillLog(h.Long, lines);
    const int have = LogLines(h.Long);
    if (have < lines) {
        state.SkipWithError("the log did not reach its size");
        return;
    }
    state.counters["rss_mib"] = ResidentMiB();
    state.counters["lines"] = have;
    const auto n = static_cast<std::size_t>(state.max_iterations);
    TSeries empty(n), full(n);
    for (auto _ : state) {
        ClearLog(h.Main);
        OneReport(h.Main, empty);
        state.SetIterationTime(OneReport(h.Long, full) / 1e6);
    }
    if (!CheckLastLine(state, h.Long) || !CheckLastLine(state, h.Main))
        return;
    const double at0 = Percentile(empty.Line, 0.5), atN = Percentile(full.Line, 0.5);
    state.counters["median_us"] = atN;
    state.counters["p99_us"] = Percentile(full.Line, 0.99);
    state.counters["main_median_us"] = Percentile(full.Main, 0.5);
    state.counters["empty_median_us"] = at0;
    state.counters["empty_main_median_us"] = Percentile(empty.Main, 0.5);
    state.counters["ratio_to_empty"] = at0 > 0 ? atN / at0 : 0;
}

void RegisterAll()
{
    const int reports = gShort ? 100 : 3000;
    for (auto [name, fn] :
         {std::pair{"BM_OneReport", &BM_OneReport}, std::pair{"BM_HandOver", &BM_HandOver},
          std::pair{"BM_PeerStdoutLine", &BM_PeerStdoutLine}, std::pair{"BM_WrappedReport", &BM_WrappedReport}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(reports)->UseManualTime()->Unit(benchmark::kMicrosecond);
    auto* longScan = benchmark::RegisterBenchmark("BM_LongScan", BM_LongScan)
                         ->Iterations(gShort ? 50 : 1000)
                         ->UseManualTime()
                         ->Unit(benchmark::kMicrosecond);
    if (gShort)
        longScan->Arg(0)->Arg(1000)->Arg(10000);
    else
        longScan->Arg(0)->Arg(10000)->Arg(100000)->Arg(1000000);
}

} // namespace

int main(int argc, char** argv)
{
    // --short: the few iterations and small logs that CI runs.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            gShort = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    platform::TApplication app(argc, argv);
    TForm1 longForm;
    TForm1 form; // made last: it is Form1
    longForm.show();
    form.show();

    int status = 0;
    try {
        THarness harness;
        harness.Worker = new TIdleWorker();
        harness.Main = harness.Target = &form;
        harness.Long = &longForm;
        // What the start button connects, with a clock on either side.
        harness.Worker->OnBarcode = [&harness](std::string data, int32_t type) {
            harness.MainStart = Clock::now();
            harness.Target->BarcodeRead(std::move(data), type);
            harness.MainEnd = Clock::now();
        };
        gHarness = &harness;
        RegisterAll();

        std::thread runner([&] {
            benchmark::RunSpecifiedBenchmarks();
            QMetaObject::invokeMethod(
                &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app.exec();
        runner.join();
        delete harness.Worker;
        gHarness = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_report: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    return status;
}
