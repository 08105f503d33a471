#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Exception.h"
#include "Pixels.h"

// The rest of a stream as one block, for the libraries that decode from memory: lent
// by a stream that holds its bytes, else read into a copy. A file larger than the
// largest picture would be is refused before anything is read ("<format>: the file is
// too large").
class TWholeFile {
public:
    TWholeFile(TStream& stream, std::string_view format) {
        const int64_t size = stream.Remaining();
        if (size > MaxBitmapBytes) throw EOutOfResources(std::string(format) + ": the file is too large");
        const uint8_t* lent = stream.ReadInPlace(size);
        if (!lent) {
            copy_.resize(static_cast<size_t>(size));
            stream.ReadBuffer(copy_.data(), size);
            lent = copy_.data();
        }
        bytes_ = {lent, static_cast<size_t>(size)};
    }

    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> copy_;
    std::span<const uint8_t> bytes_;
};
