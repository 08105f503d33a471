#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "Classes.h"
#include "LoadWatch.h"
#include "PictureFiles.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "Writers.h"
#include "ProgramFormatsFixture.h"

namespace {

// A file that cancels the load watching it at its `reads`-th read, so that the cancel
// comes while the reader is in the middle of the pixels.
class TCancellingFile : public TFileStream {
public:
    TCancellingFile(const std::string& name, TLoadWatch& watch, int reads)
        : TFileStream(name, fmOpenRead), watch_(watch), left_(reads) {}
    int64_t Read(void* buffer, int64_t count) override {
        if (--left_ == 0) watch_.Cancel = true;
        return TFileStream::Read(buffer, count);
    }

private:
    TLoadWatch& watch_;
    int left_;
};

class LoadCancelTest : public TProgramFormatsFixture {};

TEST_F(LoadCancelTest, APngStopsAtItsNextReadInItsRowsAndThePictureStaysAsItWas) {
    // Noise, so that the rows take many reads of the file.
    TBitmap noise;
    noise.SetPixelFormat(TPixelFormat::pf24bit);
    noise.SetSize(512, 512);
    std::mt19937 random(7);
    for (int y = 0; y < noise.Height(); ++y)
        for (uint8_t& byte : noise.Row(y)) byte = static_cast<uint8_t>(random());
    TPicture source;
    source.SetGraphic(std::make_unique<TBitmap>(noise));
    const std::string name = scratch_ / "noise.png";
    SavePicture(*FindWriter("png"), source, name);

    TPicture shown;
    TBitmap small;
    small.SetSize(3, 2);
    shown.SetGraphic(std::make_unique<TBitmap>(small));
    TLoadWatch watch;
    const TLoadWatchScope watched(watch);
    TCancellingFile file(name, watch, 5);
    EXPECT_THROW(OpenPictureStream(shown, file, "png", name), ELoadCancelled);
    EXPECT_GT(watch.BytesRead, 0);
    EXPECT_LT(watch.BytesRead, watch.FileBytes / 2);  // stopped early, not at the end
    EXPECT_EQ(shown.Graphic()->Width(), 3);
}

}  // namespace
