/*
 * Shows a notice and opens the program's site once per working folder, then leaves a marker file
 * whose presence silences later starts.
 */
#include "FirstRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exception.h"

const char FirstRunNotice[] =
    "Вы запустили программу в первый раз.\n\r"
    "Сейчас откроется браузер с адресом сайта программы,\n\r"
    "это произойдёт только один раз.";

std::string FirstRunMarkerName(const std::string& executablePath) {
    // "/opt/app/tool" gives "tool.dat"; a path without a slash is taken whole.
    const size_t separator = executablePath.find_last_of('/');
    const size_t start = separator == std::string::npos ? 0 : separator + 1;
    return executablePath.substr(start) + ".dat";
}

bool FirstRunMarkerExists(const std::string& markerName) {
    struct stat info {};
    return ::stat(markerName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

void CreateFirstRunMarker(const std::string& markerName) {
    // The error number comes in as an argument, so errno is read before building the message can
    // change it.
    const auto fail = [&](int error) { return EInOutError(CannotCreateFile(markerName, std::strerror(error))); };
    const int fd = ::open(markerName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw fail(errno);
    if (::close(fd) != 0) throw fail(errno);
}

void CheckFirstRun(const std::string& executablePath, const std::function<void(const std::string& text)>& showNotice,
                   const std::function<void()>& openSite) {
    const std::string markerName = FirstRunMarkerName(executablePath);
    if (FirstRunMarkerExists(markerName)) return;
    showNotice(FirstRunNotice);
    openSite();
    // The marker comes last: if the notice or the site throws, none is written and the next start
    // tries again.
    CreateFirstRunMarker(markerName);
}
