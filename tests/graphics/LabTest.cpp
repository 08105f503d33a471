#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PSDGraphic.h"
#include "ReaderTestSupport.h"
#include "TIFFGraphic.h"

namespace {

// The mean difference, in levels, between a decoded picture and ImageMagick's decoding
// of the same file. ImageMagick takes L*a*b* as relative to D65 where these files are
// relative to D50, so saturated colours differ by more than a level or two; what counts
// is that the picture as a whole shows the colours a colour-managed decoder shows.
template <class TGraphicClass>
double MeanDifferenceFromReference(const std::string& name) {
    TGraphicClass graphic;
    graphic.LoadFromFile(CorpusPath(name));
    const TReferenceImage reference = LoadReferenceImage(CorpusPath(name + ".ref.ppm"));
    EXPECT_EQ(graphic.Width(), reference.Width) << name;
    EXPECT_EQ(graphic.Height(), reference.Height) << name;
    const Bytes decoded = BitmapToRGB(graphic);
    if (decoded.size() != reference.Samples.size()) return 255;
    long total = 0;
    for (size_t i = 0; i < decoded.size(); ++i) total += std::abs(decoded[i] - reference.Samples[i]);
    return static_cast<double>(total) / static_cast<double>(decoded.size());
}

TEST(Lab, SamplePicturesShowTheColoursOfAColourManagedDecoder) {
    EXPECT_LE(MeanDifferenceFromReference<TTIFFGraphic>("tiff/hopper_lab.tif"), 3.0);
    EXPECT_LE(MeanDifferenceFromReference<TPSDGraphic>("psd/hopper_lab.psd"), 3.0);
}

}  // namespace
