// convert, scatter and unscatter --to EXT --out-dir DIR [--recursive] [-j N] IN...:
// many pictures, several at a time.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Processors.h"
#include "Scatter.h"
#include "Progress.h"

namespace {

namespace fs = std::filesystem;

// One input and the file it is written to; for scatter and unscatter, its swaps and seed.
struct TJob {
    std::string Input;
    std::string Output;
    uint64_t Swaps = 0;
    uint32_t Seed = 0;
};

// seeds.tsv holds a line for each picture: input, output, swaps, seed, apart by
// tabs. A name may hold what a line of fields cannot: a backslash, a tab, a newline
// or a carriage return are written as \\, \t, \n and \r.
constexpr std::pair<char, char> Escapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

std::string EscapedField(const std::string& field) {
    std::string escaped;
    for (const char c : field) {
        const auto escape = std::ranges::find(Escapes, c, &std::pair<char, char>::first);
        if (escape == std::end(Escapes))
            escaped += c;
        else
            escaped += {'\\', escape->second};
    }
    return escaped;
}

// A line's fields with their escapes undone; none if a backslash stands before
// anything but the four.
std::optional<std::vector<std::string>> TabFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\t') {
            fields.emplace_back();
        } else if (line[at] != '\\') {
            fields.back() += line[at];
        } else {
            const auto escape =
                ++at < line.size() ? std::ranges::find(Escapes, line[at], &std::pair<char, char>::second) : std::end(Escapes);
            if (escape == std::end(Escapes)) return std::nullopt;
            fields.back() += escape->first;
        }
    }
    return fields;
}

template <class T>
bool ReadNumber(const std::string& text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The scatters a seeds file lists, each to be undone from its output into DIR.
std::vector<TJob> JobsOfSeedsFile(const TBatchArgs& batch) {
    std::ifstream in(batch.SeedsFile);
    if (!in) throw EFOpenError(Format("%s: Cannot open file \"%s\". %s", batch.SeedsFile.c_str(),
                                      batch.SeedsFile.c_str(), std::strerror(errno)));
    std::vector<TJob> jobs;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::optional<std::vector<std::string>> fields = TabFields(line);
        TJob job;
        if (!fields || fields->size() != 4 || !ReadNumber((*fields)[2], job.Swaps) ||
            !ReadNumber((*fields)[3], job.Seed))
            throw Exception(Format("%s: line %d is not INPUT, OUTPUT, SWAPS and SEED separated by tabs",
                                   batch.SeedsFile.c_str(), number));
        job.Input = (*fields)[1];
        job.Output =
            (fs::path(batch.OutDir) / fs::path((*fields)[0]).filename().replace_extension(batch.Write.Extension))
                .string();
        jobs.push_back(job);
    }
    return jobs;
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
        if (!batch.SeedsFile.empty()) {
            Jobs = JobsOfSeedsFile(batch);
            return;
        }
        for (const std::string& input : batch.Inputs) {
            std::error_code error;
            if (batch.Recursive && fs::is_directory(input, error))
                AddFolder(input, batch.OutDir);
            else
                Add(input, batch.OutDir);
        }
        // Without --seed each picture has a seed of its own, apart from the clock's by a step
        // that runs through every 32-bit number before it comes back.
        const uint32_t first = batch.Seed.value_or(SeedFromClock());
        for (size_t i = 0; i < Jobs.size(); ++i) {
            Jobs[i].Swaps = batch.Swaps;
            Jobs[i].Seed = batch.Seed ? first : first + static_cast<uint32_t>(i) * 0x9E3779B9u;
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
            } else if (entry.is_regular_file(error) || (entry.is_symlink(error) && !fs::exists(entry.path(), error))) {
                // A link that leads nowhere is a picture that cannot be read, not one passed over.
                std::string extension = AsciiLowerCase(entry.path().extension().string());
                if (!extension.empty() && PictureFormats().FindReader(extension.substr(1)))
                    Add(entry.path(), outFolder);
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
bool ConvertOne(const TJob& job, const TBatchArgs& batch, TProgressLine& progress) {
    try {
        TPicture picture;
        LoadInput(picture, job.Input);
        if (batch.Work == TBatchWork::Unscatter) WarnIfUnscatterIsLossy(job.Input, "");
        if (batch.Work != TBatchWork::Convert)
            SwapPicture(picture, job.Input, batch.Work == TBatchWork::Unscatter, job.Seed, job.Swaps);
        // A failure to write starts with the input too: a log names what failed by what was given.
        ForFile(job.Input, [&] {
            const fs::path folder = fs::path(job.Output).parent_path();
            std::error_code error;
            if (!fs::create_directories(folder, error) && error)
                throw Exception(
                    Format("Cannot create folder \"%s\". %s", folder.c_str(), error.message().c_str()));
            WriteOutput(picture, job.Output, batch.Write);
        });
        return true;
    } catch (const Exception& e) {
        progress.Report(e.Message());
    } catch (const std::exception& e) {
        progress.Report(job.Input + ": " + e.what());
    }
    return false;
}

void ConvertGroup(const std::vector<TJob>& jobs, const std::vector<size_t>& group, const TBatchArgs& batch,
                  TProgressLine& progress, TCounts& counts, std::vector<char>& done) {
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
        } else if (ConvertOne(job, batch, progress)) {
            written = &job;
            done[i] = true;
            ++counts.Converted;
        } else {
            ++counts.Failed;
        }
        progress.Update(++counts.Finished);
    }
}

// The keys of the scatters that were written, for unscatter --seeds.
void WriteSeedsFile(const TBatchArgs& batch, const std::vector<TJob>& jobs, const std::vector<char>& done) {
    const std::string name = (fs::path(batch.OutDir) / SeedsFileName).string();
    ForFile(name, [&] {
        WriteFileReplacing(name, [&](TStream& file) {
            for (size_t i = 0; i < jobs.size(); ++i) {
                if (!done[i]) continue;
                const std::string line = EscapedField(jobs[i].Input) + "\t" + EscapedField(jobs[i].Output) + "\t" +
                                         std::to_string(jobs[i].Swaps) + "\t" + std::to_string(jobs[i].Seed) + "\n";
                file.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
            }
        });
    });
}

}  // namespace

int RunBatch(const TBatchArgs& batch) {
    if (batch.Work == TBatchWork::Scatter) WarnIfScatterIsLossy(batch.OutDir, batch.Write);
    TCounts counts;
    const TBatchPlan plan(batch);
    counts.Failed += plan.UnreadFolders;
    const std::vector<std::vector<size_t>> groups = GroupBySharedOutput(plan.Jobs);
    std::vector<char> done(plan.Jobs.size());
    {
        TProgressLine progress("files", plan.Jobs.size(), ProgressWanted(batch.Progress));

        std::atomic<size_t> next = 0;
        const auto work = [&] {
            for (size_t g; (g = next++) < groups.size();)
                ConvertGroup(plan.Jobs, groups[g], batch, progress, counts, done);
        };
        const size_t jobs = std::clamp<size_t>(batch.Jobs ? batch.Jobs : UsableProcessors(), 1, std::max<size_t>(1, groups.size()));
        std::vector<std::jthread> workers;
        try {
            for (size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // The system starts no more threads: the ones it did start do the work.
            progress.Report("kelvorin-cli: of " + std::to_string(jobs) + " conversions at once, the system starts only " +
                            std::to_string(workers.size() + 1) + "; going on with them");
        }
        work();
    }
    if (batch.Work == TBatchWork::Scatter) WriteSeedsFile(batch, plan.Jobs, done);
    // After the progress line has ended: people see the outcome, scripts only errors.
    if (ProgressWanted(batch.Progress)) {
        std::string closing =
            std::to_string(counts.Converted) + " converted, " + std::to_string(counts.Failed) + " failed";
        if (counts.Skipped) closing += ", " + std::to_string(counts.Skipped) + " skipped";
        std::fprintf(stderr, "%s\n", closing.c_str());
    }
    return counts.Failed ? ExitPictureFailed : ExitOk;
}
