#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Runs kelvorin-cli with the given arguments (already quoted as needed) and
// returns its exit code, standard output and standard error, and the most
// memory it held. `prefix` goes before the program in the shell's command
// line (another user, say, or a command piping into it); `input` is the
// redirection of its standard input, "" for none (a pipe in `prefix`).
struct CliResult {
    int ExitCode;
    std::string Out;
    std::string Err;
    long PeakResidentKiB;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline CliResult RunCli(const std::string& arguments, const std::filesystem::path& scratch,
                        const std::string& prefix = "", const std::string& input = "</dev/null") {
    const auto out = scratch / "cli.out", err = scratch / "cli.err";
    const std::string command =
        prefix + " '" + KELVORIN_CLI + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "' " + input;
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, "", "could not run the tool", 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err), usage.ru_maxrss};
}
