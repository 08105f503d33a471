#pragma once

// How many processors this process may run on: the ones its affinity mask
// allows (taskset, a container's cpuset), or fewer when its cgroup's CPU quota
// (cgroup v2 cpu.max, of its own group or any above it) gives it the time of
// fewer. Every part that spreads work over threads counts them here, since a
// thread beyond them only takes turns with the others. Header-only, so that the
// engine counts them without linking the platform.

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The processors a cgroup v2 cpu.max line ("QUOTA PERIOD", both in
// microseconds, or "max PERIOD") allows, rounded up; nullopt for no limit or a
// line not understood.
inline std::optional<unsigned> ProcessorsAllowedByCpuMax(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view text) -> std::optional<uint64_t> {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
        return value;
    };
    const auto quota = number(line.substr(0, space)), period = number(line.substr(space + 1));
    if (!quota || !period) return std::nullopt;
    return static_cast<unsigned>(std::min<uint64_t>((*quota + *period - 1) / *period, UINT32_MAX));
}

// The processors the calling thread's affinity mask allows, or 0 when it cannot be read.
inline unsigned ProcessorsInAffinity() {
    for (int processors = 1024; processors <= (1 << 16); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        const bool read = sched_getaffinity(0, bytes, set) == 0;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (read) return static_cast<unsigned>(count);
        if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger than ours
    }
    return 0;
}

// The smallest quota on the way from this process's cgroup up to the root, if any.
inline std::optional<unsigned> ProcessorsInCgroupQuota() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line, group;
    while (std::getline(membership, line))
        if (line.starts_with("0::")) group = line.substr(3);  // the unified (v2) hierarchy
    if (!group.starts_with("/")) return std::nullopt;
    std::optional<unsigned> fewest;
    for (std::string folder = "/sys/fs/cgroup" + group;; folder.resize(folder.rfind('/'))) {
        std::ifstream cpuMax(folder + "/cpu.max");
        if (std::getline(cpuMax, line))
            if (const auto allowed = ProcessorsAllowedByCpuMax(line)) fewest = std::min(fewest.value_or(*allowed), *allowed);
        if (folder.size() <= std::string_view("/sys/fs/cgroup/").size()) break;
    }
    return fewest;
}

// Counted now: at least 1.
inline unsigned CountUsableProcessors() {
    unsigned processors = ProcessorsInAffinity();
    if (processors == 0) processors = std::thread::hardware_concurrency();
    if (const auto quota = ProcessorsInCgroupQuota()) processors = std::min(processors, *quota);
    return std::max(processors, 1u);
}

// Counted once, at the first call: reading the cgroup's files costs more than a
// short batch of work.
inline unsigned UsableProcessors() {
    static const unsigned processors = CountUsableProcessors();
    return processors;
}
