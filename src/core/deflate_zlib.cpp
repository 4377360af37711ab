/*
 * Runs input through one zlib raw deflate stream whose state lives from constructor to destructor,
 * so successive calls of add continue the same compressed data. Each pass grows the caller's
 * vector by an estimate and trims it to the bytes written.
 */
#include <zlib.h>

#include <string>

#include "core/deflate.hpp"

namespace glow::deflate {

struct Stream::State {
    // Zeroed, so the allocator hooks are null and deflateInit2 uses zlib's own allocator.
    z_stream stream{};
};

Stream::Stream(bool last_piece) : state_(std::make_unique<State>()), last_piece_(last_piece) {
    // Raw deflate (negative window bits): the zlib header and checksum are written by the caller,
    // which joins several pieces into one stream. Level 1 keeps captures quick.
    deflateInit2(&state_->stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

Stream::~Stream() {
    deflateEnd(&state_->stream);
}

Status Stream::add(std::span<const std::uint8_t> input, bool finish, std::vector<std::uint8_t>& out) {
    auto& s = state_->stream;
    s.next_in = const_cast<Bytef*>(input.data());  // NOLINT: zlib never writes its input
    s.avail_in = static_cast<uInt>(input.size());
    // A decoder stops at the block marked final, which Z_FINISH writes, so only the last piece may
    // use it.
    const int flush = !finish ? Z_NO_FLUSH : (last_piece_ ? Z_FINISH : Z_SYNC_FLUSH);
    for (;;) {
        const std::size_t used = out.size();
        const std::size_t room = deflateBound(&s, s.avail_in) + 64;
        out.resize(used + room);
        s.next_out = out.data() + used;
        s.avail_out = static_cast<uInt>(room);
        const int rc = ::deflate(&s, flush);
        out.resize(used + (room - s.avail_out));
        if (rc == Z_STREAM_END) return ok_status();
        // Z_BUF_ERROR means only that no progress was possible, as with empty input and no flush;
        // the stream stays usable.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return make_error(std::string("zlib: ") + (s.msg != nullptr ? s.msg : std::to_string(rc)));
        }
        // Room left over shows that nothing is pending; a full buffer may hide more output, so the
        // loop runs again. Under Z_FINISH only Z_STREAM_END ends it.
        if (s.avail_in == 0 && s.avail_out > 0 && flush != Z_FINISH) return ok_status();
    }
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace glow::deflate
