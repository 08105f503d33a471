// convert --to EXT --out-dir DIR [-j N] [--progress] IN...: many pictures, several at a time.
#include <sys/stat.h>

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

// What an output name leads to, so that two names of one file compare equal:
// the device and inode of a file that exists (hard links, links to it), else
// the path it would be created at with its folder resolved.
std::string FileIdentity(const std::string& output) {
    std::string file = output;
    try {
        file = FileReplacedBy(output);
    } catch (const Exception&) {
        return output;  // a loop of links: its write fails anyway
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0)
        return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
    return error ? file : resolved.string();
}

}  // namespace

int RunBatchConvert(const TBatchArgs& batch) {
    // DIR/NAME.EXT for each input. Two inputs that would land on the same output
    // file, by name or through links, would silently replace each other, so the
    // later one is refused.
    TProgressLine progress("files", batch.Inputs.size(), ProgressWanted(batch.Progress));
    std::vector<std::string> outputs;
    std::vector<bool> ok(batch.Inputs.size(), true);
    std::map<std::string, size_t> taken;  // output file -> input
    for (size_t i = 0; i < batch.Inputs.size(); ++i) {
        const std::string& input = batch.Inputs[i];
        const std::filesystem::path name = std::filesystem::path(input).filename().replace_extension(batch.Extension);
        outputs.push_back((std::filesystem::path(batch.OutDir) / name).string());
        const auto [earlier, fresh] = taken.emplace(FileIdentity(outputs.back()), i);
        if (!fresh) {
            const std::string& other = outputs[earlier->second];
            progress.Report(input + ": its output " + outputs.back() +
                            (other == outputs.back() ? "" : " is the same file as " + other + ", which") +
                            " is already written from " + batch.Inputs[earlier->second]);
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
