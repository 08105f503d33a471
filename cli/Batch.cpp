// convert --to EXT --out-dir DIR [-j N] [--progress] IN...: many pictures, several at a time.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Progress.h"

namespace {

// One picture, exactly as the one-file path converts it. Returns whether it succeeded;
// a failure is reported on stderr, naming the file.
bool ConvertOne(const std::string& input, const std::string& output, TProgressLine& progress) {
    try {
        TPicture picture;
        LoadInput(picture, input);
        WriteOutput(picture, output);
        return true;
    } catch (const Exception& e) {
        progress.Report(e.Message());
    } catch (const std::exception& e) {
        progress.Report(input + ": " + e.what());
    }
    return false;
}

}  // namespace

int RunBatchConvert(const TBatchArgs& batch) {
    // DIR/NAME.EXT for each input. Two inputs that would land on the same output
    // would silently replace each other, so the later one is refused.
    TProgressLine progress("files", batch.Inputs.size(), ProgressWanted(batch.Progress));
    std::vector<std::string> outputs;
    std::vector<bool> ok(batch.Inputs.size(), true);
    std::map<std::string, std::string> taken;  // output -> input
    for (size_t i = 0; i < batch.Inputs.size(); ++i) {
        const std::string& input = batch.Inputs[i];
        const std::filesystem::path name = std::filesystem::path(input).filename().replace_extension(batch.Extension);
        outputs.push_back((std::filesystem::path(batch.OutDir) / name).string());
        const auto [earlier, fresh] = taken.emplace(outputs.back(), input);
        if (!fresh) {
            progress.Report(input + ": its output " + outputs.back() + " is already written from " + earlier->second);
            ok[i] = false;
        }
    }

    std::atomic<size_t> next = 0, finished = 0;
    std::atomic<bool> anyFailed = std::ranges::count(ok, false) > 0;
    const auto work = [&] {
        for (size_t i; (i = next++) < batch.Inputs.size();) {
            if (ok[i] && !ConvertOne(batch.Inputs[i], outputs[i], progress)) anyFailed = true;
            progress.Update(++finished);
        }
    };
    const unsigned jobs = std::min<size_t>(batch.Jobs ? batch.Jobs : std::max(1u, std::thread::hardware_concurrency()),
                                           batch.Inputs.size());
    std::vector<std::jthread> workers;
    for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    workers.clear();
    return anyFailed ? ExitPictureFailed : ExitOk;
}
