// The ZIP reader's Unpack on any stream, told the true decoded size or a lie
// about it, and given the whole stream or a cut one. zlib decodes the same
// bytes beside it as the reference: for every stream zlib takes, Unpack
// succeeds exactly when the stream decodes to the size it is told, and then
// yields zlib's bytes. Input and
// output sit in buffers of their exact size, so any touch beyond them is caught.
//
// Input: a mode byte, two bytes (little-endian) of size lie or cut, the stream.
// Mode bits 0-1: destination size exact, smaller by the lie, larger by the
// lie, or the lie itself; bit 2: the stream is cut short by the cut; bits 3-4:
// method deflate, deflate, stored, or one no reader knows.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tessera_zip/zip_pack_reader.h>

namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflate = 8;
constexpr size_t kReferenceLimit = 1 << 20;  // decoded sizes beyond this are not checked

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "unpack mismatch: %s\n", what);
    std::abort();
}

// The raw deflate stream's decoded bytes; false when zlib refuses it, finds it
// cut short, or it decodes to more than the limit (*tooLarge then).
bool ReferenceInflate(const unsigned char* stream, size_t size, std::vector<unsigned char>* out,
                      bool* tooLarge) {
    *tooLarge = false;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
    static unsigned char* const scratch = new unsigned char[kReferenceLimit + 1];
    z.next_in = const_cast<unsigned char*>(stream);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = scratch;
    z.avail_out = kReferenceLimit + 1;
    const int result = inflate(&z, Z_FINISH);
    out->assign(scratch, z.next_out);
    inflateEnd(&z);
    *tooLarge = out->size() > kReferenceLimit;
    return result == Z_STREAM_END && !*tooLarge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint32_t lie = data[1] | (data[2] << 8);
    size_t streamSize = size - 3;
    if (mode & 0x04) streamSize -= lie < streamSize ? lie : streamSize;
    const std::vector<unsigned char> stream(data + 3, data + 3 + streamSize);
    const int methods[] = {kMethodDeflate, kMethodDeflate, kMethodStored, 12};
    const int method = methods[(mode >> 3) & 3];

    std::vector<unsigned char> reference;
    bool tooLarge = false;
    bool valid = false;
    if (method == kMethodDeflate) {
        valid = ReferenceInflate(stream.data(), stream.size(), &reference, &tooLarge);
    } else if (method == kMethodStored) {
        reference = stream;
        valid = true;
    }
    const size_t truth = valid ? reference.size() : stream.size();
    size_t destinationSize = truth;
    switch (mode & 3) {
        case 1:
            destinationSize = lie < truth ? truth - lie : 0;
            break;
        case 2:
            destinationSize = truth + lie;
            break;
        case 3:
            destinationSize = lie;
            break;
        default:
            break;
    }

    std::vector<unsigned char> destination(destinationSize);
    const int unpacked = g_GetZipPackReader()->Unpack(
        method, stream.empty() ? nullptr : stream.data(), static_cast<unsigned>(stream.size()),
        destination.empty() ? nullptr : destination.data(),
        static_cast<unsigned>(destination.size()));
    Check(unpacked == 0 || unpacked == 1, "result is 0 or 1");
    if (tooLarge) return 0;  // beyond what the reference decodes
    // libdeflate is more lenient than zlib: it takes, for one, a run of code
    // lengths that repeats past the last one, which zlib refuses. What zlib
    // refuses is therefore only checked for staying in bounds.
    if (!valid && method == kMethodDeflate) return 0;
    const bool expected = valid && destinationSize == reference.size();
    Check((unpacked != 0) == expected,
          expected ? "a stream of the told size refused" : "a wrong size or a bad stream accepted");
    if (unpacked && !reference.empty())
        Check(std::memcmp(destination.data(), reference.data(), reference.size()) == 0,
              "decoded bytes");
    return 0;
}
