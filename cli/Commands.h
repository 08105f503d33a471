#pragma once

#include <string>
#include <vector>

#include "Picture.h"

// Exit codes of kelvorin-cli.
constexpr int ExitOk = 0;
constexpr int ExitPictureFailed = 1;
constexpr int ExitUsage = 2;

// Opens IN exactly as the window's open button does.
void LoadInput(TPicture& picture, const std::string& fileName);
// Writes OUT by its extension: ".bmp" (the Bitmap's own writer), ".jpg"/".jpeg", ".tga".
void WriteOutput(TPicture& picture, const std::string& fileName);

int RunConvert(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunScatter(const std::vector<std::string>& args);
