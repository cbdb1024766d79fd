// Save commit of a 32 MiB CSV against `cp` + `sync` of the same bytes on the same file system
// (ratio: cp+sync time / commit time, 1.0 = as fast), and the read of a 20 MiB picked image through
// the bridge driver (MB/s). The folder is $QUILLORA_BENCH_DIR, else the working directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/native_files/file_broker.h"
#include "core/src/native_files/save_commit.h"
#include "core/src/ops/uuid.h"
#include "platform/base64.h"
#include "tests/support/headless_app.h"

namespace {

namespace fs = std::filesystem;
using quillora::Json;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kCsvBytes = 32 * 1024 * 1024;
constexpr std::size_t kImageBytes = 20 * 1024 * 1024;

// The process id in the name keeps two runs at once apart. The folder is created before canonical
// is called, because canonical fails on a path that does not exist. Each benchmark removes the
// folder at its end, so the next one starts with an empty one.
fs::path bench_dir() {
    const char* env = std::getenv("QUILLORA_BENCH_DIR");
    fs::path base = env ? fs::path(env) : fs::current_path();
    fs::path dir = base / ("quillora-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return fs::canonical(dir);
}

// Repeats whole rows while another still fits and fills the rest with 'x', so the size is exactly
// kCsvBytes whatever the row's length in UTF-8. The loop never passes the limit, so the count
// given to the last append cannot wrap below zero.
std::string csv_content() {
    std::string row = "2026-12-18,高一（3）班,张三,数学,95,作业已提交\n";
    std::string out;
    out.reserve(kCsvBytes);
    while (out.size() + row.size() <= kCsvBytes) out += row;
    out.append(kCsvBytes - out.size(), 'x');
    return out;
}

// A 20 MiB PNG-signed file to pick.
void write_page_image(const fs::path& dir) {
    // The eight signature bytes are given with their length, and resize keeps them and fills up to
    // the full size. Only the signature is that of a PNG; what follows is filler and not a picture
    // that could be decoded.
    std::string image("\x89PNG\r\n\x1A\n", 8);
    image.resize(kImageBytes, '\x42');
    std::ofstream(dir / "page.png", std::ios::binary) << image;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The commit as the task runs it (decode, checks, exclusive create, write, full sync, exclusive
// rename, folder sync, read-back, digest), on a broker prepared at "target selected".
void BM_SaveCommit32MiBCsvVsCpSync(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content = csv_content();
    // Encoded once, before the loop: the commit is timed with its decoding, but not with the
    // encoding that a page would do.
    const std::string base64 = quillora::platform::base64_encode(
        {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    { std::ofstream(dir / "source.csv", std::ios::binary) << content; }
    // One broker serves all iterations, and each iteration begins a new operation on it.
    auto broker = std::make_shared<quillora::core::NativeFileBroker>();
    double commit_total = 0, cp_total = 0;
    int n = 0;
    for (auto _ : state) {
        namespace files = quillora::core::files;
        const std::string name = "commit-" + std::to_string(n) + ".csv";
        std::string id, generation, ticket;
        {
            // The guard covers only the setup of the record, and its block ends before commit_save
            // is given the same broker.
            auto guard = files::lock_file_broker(*broker);
            auto op = files::begin_file_operation(*broker, quillora::core::ops::new_uuid_v4());
            id = op->operation_id;
            generation = std::to_string(op->generation);
            // The save target records the folder's device and inode next to its path, so they are
            // taken from the real folder.
            struct stat st {};
            ::stat(dir.c_str(), &st);
            ticket = quillora::core::ops::new_uuid_v4();
            broker->current->stage = files::FileOperationStage::SaveTargetSelected;
            // Puts the operation where a finished save panel would leave it, without a panel. The
            // id, generation and ticket passed to commit_save have to be the ones stored here.
            broker->current->save_target = files::SaveTarget{ticket,   (dir / name).string(), dir.string(),
                                                             name,     files::SaveKind::Csv,  st.st_dev,
                                                             st.st_ino};
        }
        auto t0 = Clock::now();
        auto r = files::commit_save("main", *broker, id, generation, ticket, base64);
        const double commit_s = seconds_since(t0);
        if (!r) {
            state.SkipWithError("commit failed");
            break;
        }
        const std::string copy = (dir / ("cp-" + std::to_string(n) + ".csv")).string();
        // The && runs sync only after a copy that worked, and sync gets the copy's path, so it
        // flushes that file and not every file system. The measured time also includes starting
        // the shell and both programs.
        const std::string cmd = "cp " + (dir / "source.csv").string() + " " + copy + " && sync " + copy;
        t0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        const double cp_s = seconds_since(t0);
        // Only the commit counts as the iteration's time; the copy's time goes into the counters
        // alone.
        state.SetIterationTime(commit_s);
        commit_total += commit_s;
        cp_total += cp_s;
        ++n;
        // Both files go before the next iteration, so the disk holds one pair at a time and not
        // ten.
        fs::remove(dir / name);
        fs::remove(copy);
    }
    // n counts only the iterations that finished, so it is zero when the first one fails, and the
    // divisions below must then be skipped.
    if (n > 0) {
        state.counters["commit_ms"] = commit_total / n * 1e3;
        state.counters["cp_sync_ms"] = cp_total / n * 1e3;
        // Above 1 the commit is the faster one: 60 ms for cp and sync against 40 ms for the commit
        // gives 1.5.
        state.counters["ratio_cp_over_commit"] = cp_total / commit_total;
        state.counters["commit_MBps"] = double(kCsvBytes) * n / commit_total / 1e6;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveCommit32MiBCsvVsCpSync)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The whole save command as the page sends it: 43 MB of Base64 inside the call's JSON text, through
// the shell's argument path (frame check, argument parse, readers) to the commit and its answer.
// Compare with the commit alone above.
void BM_SaveCommand32MiBCsvThroughShell(benchmark::State& state) {
    const fs::path dir = bench_dir();
    const std::string content = csv_content();
    const std::string base64 = quillora::platform::base64_encode(
        {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    quillora::testing::HeadlessApp app;
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string id = quillora::core::ops::new_uuid_v4();
        const std::string name = "command-" + std::to_string(n) + ".csv";
        const Json begun = Json::parse(app.call("native_begin_file_operation", {{"operationId", id}}).json);
        const std::string generation = begun["generation"];
        // The path is queued before the command that asks for it, so the panel has its answer
        // without a user.
        app.on_main([&] { app.backend().panels().queue_answer((dir / name).string()); });
        const Json selected = Json::parse(
            app.call("native_select_save_target",
                     {{"operationId", id}, {"generation", generation}, {"filename", name}, {"kind", "csv"}})
                .json);
        // The argument text is built before the clock starts, so the page's share of the work is
        // not measured. 32 MiB become 44,739,244 Base64 characters here.
        std::string args = Json{
            {"operationId", id},
            {"generation", generation},
            {"ticket", selected["ticket"]},
            {"contentBase64",
             base64}}.dump();
        const auto t0 = Clock::now();
        // The text is moved into the call, so the timed part does not begin with a copy of more
        // than 40 MB.
        auto a = app.call_raw("native_commit_save", std::move(args));
        const double s = seconds_since(t0);
        // The clock has already been read, so this search through the answer costs the figure
        // nothing.
        if (a.json.find("\"saved\"") == std::string::npos) {
            state.SkipWithError("save failed");
            break;
        }
        state.SetIterationTime(s);
        total += s;
        ++n;
        fs::remove(dir / name);
    }
    if (n > 0) state.counters["command_ms"] = total / n * 1e3;
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveCommand32MiBCsvThroughShell)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One line in, one line out, over pipes to the driver process.
class BridgeProcess {
  public:
    BridgeProcess() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(QUILLORA_BRIDGE_EXE, QUILLORA_BRIDGE_EXE, nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    // The write end is closed first: that ends the child's input, and the wait for its exit relies
    // on the child stopping then.
    ~BridgeProcess() {
        ::close(to_);
        std::fclose(from_);
        ::waitpid(pid_, nullptr, 0);
        std::free(line_);
    }
    // JSON escapes line breaks inside strings, so the text holds no newline but the one added
    // here, and one message stays one line.
    void send(const Json& j) {
        const std::string text = j.dump() + "\n";
        (void)!::write(to_, text.data(), text.size());
    }
    // The next answer line, as text.
    std::string_view answer() {
        // The view points into line_, which the next call overwrites or reallocates, so use it or
        // copy from it before then. It includes the closing newline, and it is empty at end of
        // input or on an error.
        const ssize_t n = ::getline(&line_, &cap_, from_);
        return n > 0 ? std::string_view(line_, n) : std::string_view();
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
    char* line_ = nullptr;
    size_t cap_ = 0;
};

void BM_ImageRead20MiBThroughBridge(benchmark::State& state) {
    const fs::path dir = bench_dir();
    write_page_image(dir);
    BridgeProcess bridge;
    double read_total = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string id = quillora::core::ops::new_uuid_v4();
        bridge.send({{"cmd", "native_begin_file_operation"}, {"args", {{"operationId", id}}}});
        const std::string generation = Json::parse(bridge.answer())["ok"]["generation"];
        // The panel line gets no answer line of its own, so the next answer read belongs to
        // native_pick_images. Reading one here would put every later answer out of step.
        bridge.send({{"panel", Json::array({(dir / "page.png").string()})}});
        bridge.send(
            {{"cmd", "native_pick_images"}, {"args", {{"operationId", id}, {"generation", generation}}}});
        const std::string ticket = Json::parse(bridge.answer())["ok"]["files"][0]["ticket"];
        const auto t0 = Clock::now();
        bridge.send({{"cmd", "native_read_selected_image"},
                     {"args", {{"operationId", id}, {"generation", generation}, {"ticket", ticket}}}});
        const auto line = bridge.answer();
        const double s = seconds_since(t0);
        // The bytes come back as Base64, about 27.9 million characters for this image, so a line
        // shorter than the raw image can only be an error or a cut answer.
        if (line.size() < kImageBytes) {
            state.SkipWithError("no bytes");
            break;
        }
        state.SetIterationTime(s);
        read_total += s;
        ++n;
    }
    // Counts the raw image bytes in decimal megabytes, not the longer text on the pipe: 20,971,520
    // bytes in 20 ms are about 1,049 MB/s.
    if (n > 0) state.counters["MBps"] = double(kImageBytes) * n / read_total / 1e6;
    fs::remove_all(dir);
}
BENCHMARK(BM_ImageRead20MiBThroughBridge)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The same read in process, through the headless shell (no Base64 line protocol in the way).
void BM_ImageRead20MiBInProcess(benchmark::State& state) {
    const fs::path dir = bench_dir();
    write_page_image(dir);
    quillora::testing::HeadlessApp app;
    double read_total = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string id = quillora::core::ops::new_uuid_v4();
        const Json begun = Json::parse(app.call("native_begin_file_operation", {{"operationId", id}}).json);
        const std::string generation = begun["generation"];
        // An image pick is answered with an array of paths, while the save panel above takes a
        // single string.
        app.on_main([&] { app.backend().panels().queue_answer(Json::array({(dir / "page.png").string()})); });
        const Json picked = Json::parse(
            app.call("native_pick_images", {{"operationId", id}, {"generation", generation}}).json);
        const std::string ticket = picked["files"][0]["ticket"];
        const auto t0 = Clock::now();
        auto a = app.call("native_read_selected_image",
                          {{"operationId", id}, {"generation", generation}, {"ticket", ticket}});
        const double s = seconds_since(t0);
        // In process the image arrives as raw bytes, so its size must match exactly.
        if (a.bytes.size() != kImageBytes) {
            state.SkipWithError("no bytes");
            break;
        }
        state.SetIterationTime(s);
        read_total += s;
        ++n;
    }
    if (n > 0) state.counters["MBps"] = double(kImageBytes) * n / read_total / 1e6;
    fs::remove_all(dir);
}
BENCHMARK(BM_ImageRead20MiBInProcess)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
