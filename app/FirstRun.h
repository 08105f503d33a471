#pragma once

#include <functional>
#include <string>

// The notice of the first start in a working folder, UTF-8. The line breaks are
// line feed then carriage return, one byte each in the Windows-1251 original.
extern const char FirstRunNotice[];

// The marker's name: the file-name part of the executable's path plus ".dat",
// with no folder, so it lives in the current working directory.
std::string FirstRunMarkerName(const std::string& executablePath);

// Whether the marker exists; a folder of that name is not a marker.
bool FirstRunMarkerExists(const std::string& markerName);

// Creates the marker empty. Raises EInOutError naming the file and the reason.
void CreateFirstRunMarker(const std::string& markerName);

// The activation check: unless the marker exists, shows the notice, opens the
// program's site, then creates the marker.
void CheckFirstRun(const std::string& executablePath, const std::function<void(const std::string& text)>& showNotice,
                   const std::function<void()>& openSite);
