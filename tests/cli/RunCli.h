#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Runs kelvorin-cli with the given arguments (already quoted as needed) and
// returns its exit code, standard output and standard error.
struct CliResult {
    int ExitCode;
    std::string Out;
    std::string Err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline CliResult RunCli(const std::string& arguments, const std::filesystem::path& scratch) {
    const auto out = scratch / "cli.out", err = scratch / "cli.err";
    const std::string command = std::string("'") + KELVORIN_CLI + "' " + arguments + " >'" + out.string() + "' 2>'" +
                                err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}
