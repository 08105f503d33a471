// convert --to EXT --out-dir DIR [--recursive] [--skip-existing] [-j N] IN...:
// many pictures, several at a time.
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
#include "Processors.h"
#include "Progress.h"

namespace {

namespace fs = std::filesystem;

// One input and the file it is written to.
struct TJob {
    std::string Input;
    std::string Output;
};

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
    const fs::path resolved = fs::weakly_canonical(file, error);
    return error ? file : resolved.string();
}

// The planned conversions: each file input to DIR/NAME.EXT; with --recursive,
// each folder input's pictures (files whose extension has a reader) to the
// same place under DIR as under the folder. A folder that cannot be read is
// reported and counted as a failure.
class TBatchPlan {
public:
    explicit TBatchPlan(const TBatchArgs& batch) : batch_(batch) {
        for (const std::string& input : batch.Inputs) {
            std::error_code error;
            if (batch.Recursive && fs::is_directory(input, error))
                AddFolder(input, batch.OutDir);
            else
                Add(input, batch.OutDir);
        }
    }

    std::vector<TJob> Jobs;
    size_t UnreadFolders = 0;

private:
    void Add(const fs::path& input, const fs::path& outFolder) {
        Jobs.push_back(
            {input.string(), (outFolder / input.filename().replace_extension(batch_.Write.Extension)).string()});
    }

    // Links to folders are not followed, so that a link back up ends nothing.
    void AddFolder(const fs::path& folder, const fs::path& outFolder) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
        if (error) {
            std::fprintf(stderr, "%s: Cannot read folder \"%s\". %s\n", folder.c_str(), folder.c_str(),
                         error.message().c_str());
            ++UnreadFolders;
            return;
        }
        std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename(); });
        for (const fs::directory_entry& entry : entries) {
            if (entry.is_directory(error) && !entry.is_symlink(error)) {
                // DIR inside a folder it mirrors: its outputs are not inputs, or each run would nest another copy.
                std::error_code same;
                if (fs::equivalent(entry.path(), batch_.OutDir, same)) continue;
                AddFolder(entry.path(), outFolder / entry.path().filename());
            } else if (entry.is_regular_file(error)) {
                std::string extension = AsciiLowerCase(entry.path().extension().string());
                if (!extension.empty() && CanReadExtension(extension.substr(1))) Add(entry.path(), outFolder);
            }
        }
    }

    const TBatchArgs& batch_;
};

// The jobs whose outputs are one file, by name or through links, in the order
// given: the first that succeeds writes it, the later ones are refused, and a
// failed one leaves the name to the next.
std::vector<std::vector<size_t>> GroupBySharedOutput(const std::vector<TJob>& jobs) {
    std::vector<std::vector<size_t>> groups;
    std::map<std::string, size_t> groupOf;  // output file -> group
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto [group, fresh] = groupOf.emplace(FileIdentity(jobs[i].Output), groups.size());
        if (fresh) groups.emplace_back();
        groups[group->second].push_back(i);
    }
    return groups;
}

struct TCounts {
    std::atomic<size_t> Converted = 0, Failed = 0, Skipped = 0, Finished = 0;
};

// Converts one job exactly as the one-file form, creating its output's folder
// once the picture is read. Returns whether it succeeded; a failure is reported
// on stderr, naming the file.
bool ConvertOne(const TJob& job, const TWriteOptions& write, TProgressLine& progress) {
    try {
        TPicture picture;
        LoadInput(picture, job.Input);
        const fs::path folder = fs::path(job.Output).parent_path();
        std::error_code error;
        if (!fs::create_directories(folder, error) && error)
            throw Exception(Format("%s: Cannot create folder \"%s\". %s", job.Output.c_str(), folder.c_str(),
                                   error.message().c_str()));
        WriteOutput(picture, job.Output, write);
        return true;
    } catch (const Exception& e) {
        progress.Report(e.Message());
    } catch (const std::exception& e) {
        progress.Report(job.Input + ": " + e.what());
    }
    return false;
}

void ConvertGroup(const std::vector<TJob>& jobs, const std::vector<size_t>& group, const TBatchArgs& batch,
                  TProgressLine& progress, TCounts& counts) {
    const TJob* written = nullptr;
    for (const size_t i : group) {
        const TJob& job = jobs[i];
        std::error_code error;
        if (written) {
            progress.Report(
                job.Input + ": its output " + job.Output +
                (written->Output == job.Output ? "" : " is the same file as " + written->Output + ", which") +
                " is already written from " + written->Input);
            ++counts.Failed;
        } else if (batch.SkipExisting && fs::exists(job.Output, error)) {
            if (progress.Shown()) progress.Report(job.Input + ": skipped, " + job.Output + " exists");
            ++counts.Skipped;
        } else if (ConvertOne(job, batch.Write, progress)) {
            written = &job;
            ++counts.Converted;
        } else {
            ++counts.Failed;
        }
        progress.Update(++counts.Finished);
    }
}

}  // namespace

int RunBatchConvert(const TBatchArgs& batch) {
    TCounts counts;
    const TBatchPlan plan(batch);
    counts.Failed += plan.UnreadFolders;
    const std::vector<std::vector<size_t>> groups = GroupBySharedOutput(plan.Jobs);
    {
        TProgressLine progress("files", plan.Jobs.size(), ProgressWanted(batch.Progress));

        std::atomic<size_t> next = 0;
        const auto work = [&] {
            for (size_t g; (g = next++) < groups.size();) ConvertGroup(plan.Jobs, groups[g], batch, progress, counts);
        };
        const size_t jobs = std::clamp<size_t>(batch.Jobs ? batch.Jobs : UsableProcessors(), 1, std::max<size_t>(1, groups.size()));
        std::vector<std::jthread> workers;
        for (size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
        work();
    }
    // After the progress line has ended: people see the outcome, scripts only errors.
    if (ProgressWanted(batch.Progress)) {
        std::string closing =
            std::to_string(counts.Converted) + " converted, " + std::to_string(counts.Failed) + " failed";
        if (counts.Skipped) closing += ", " + std::to_string(counts.Skipped) + " skipped";
        std::fprintf(stderr, "%s\n", closing.c_str());
    }
    return counts.Failed ? ExitPictureFailed : ExitOk;
}
