/*
 * Writes, finds and checks the integrity trailer. Its layout is the restored length in bytes 0–7,
 * the hash in 8–15, the version in byte 16, and the magic from byte 17 to the end. The decoder's
 * output passes through keepTail, which holds a sliding window of the stream's last kTrailerSize
 * bytes and counts every byte, so the file's end is known without seeking. checkTrailer then
 * compares that window's trailer with where decoding stopped and with the restored length and
 * hash.
 */
#include "driver/format/trailer.hpp"

#include <algorithm>
#include <cstring>

#include "quellpack/error.hpp"

namespace quellpack::format {

namespace {

// Least significant byte first, so get64 reads the same order back.
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::array<uint8_t, kTrailerSize> encodeTrailer(const Trailer& t) {
    std::array<uint8_t, kTrailerSize> out{};
    put64(out.data(), t.restoredLength);
    put64(out.data() + 8, t.hash);
    out[16] = t.version;
    std::copy(kTrailerMagic.begin(), kTrailerMagic.end(), out.begin() + 17);
    return out;
}

std::optional<Trailer> findTrailer(const uint8_t* tail, size_t length) {
    if (length < kTrailerSize) return std::nullopt;
    const uint8_t* t = tail + length - kTrailerSize;
    // The magic fills the last bytes of the record, from offset 17 on.
    if (!std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), t + 17)) return std::nullopt;
    return Trailer{get64(t), get64(t + 8), t[16]};
}

void keepTail(TailKeeper& k, const uint8_t* data, size_t n) {
    if (n == 0) return;
    k.total += n;
    // A piece at least a trailer long replaces the whole window with its own last bytes.
    if (n >= kTrailerSize) {
        std::memcpy(k.bytes.data(), data + n - kTrailerSize, kTrailerSize);
        k.kept = kTrailerSize;
        return;
    }
    // Drop the oldest bytes that the new ones push out.
    const size_t drop = k.kept + n > kTrailerSize ? k.kept + n - kTrailerSize : 0;
    std::memmove(k.bytes.data(), k.bytes.data() + drop, k.kept - drop);
    k.kept -= drop;
    std::memcpy(k.bytes.data() + k.kept, data, n);
    k.kept += n;
}

std::optional<Trailer> findTrailer(const TailKeeper& k) { return findTrailer(k.bytes.data(), k.kept); }

void checkTrailer(const TailKeeper& tail, uint64_t codedEndAt, uint64_t restoredLength, uint64_t restoredHash) {
    const std::optional<Trailer> trailer = findTrailer(tail);
    // No trailer, or a version not known, leaves nothing to check.
    if (!trailer || trailer->version != kTrailerXxh64) return;
    // The trailer must begin exactly where the coded data ends.
    if (codedEndAt != tail.total - kTrailerSize || trailer->restoredLength != restoredLength ||
        trailer->hash != restoredHash)
        throw Error(ErrorKind::Damaged);
}

}  // namespace quellpack::format
