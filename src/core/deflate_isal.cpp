#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <string>

#include "core/deflate.hpp"

namespace glow::deflate {

// Level 2: on a 1080p mixed screen as fast as level 1 and about 1 % smaller (level 3 is slower
// and larger on such content). It needs a work buffer of its own.
struct Stream::State {
    isal_zstream stream{};
    std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL2_DEFAULT);
};

namespace {
// The state the last stream on this thread ended with, used again by the next: its 400 KB are not
// mapped afresh for every piece.
thread_local std::unique_ptr<Stream::State> spare_state;
}  // namespace

Stream::Stream(bool last_piece)
    : state_(spare_state ? std::move(spare_state) : std::make_unique<State>()), last_piece_(last_piece) {
    isal_deflate_init(&state_->stream);
    state_->stream.level = 2;
    state_->stream.level_buf = state_->level_buffer.data();
    state_->stream.level_buf_size = static_cast<std::uint32_t>(state_->level_buffer.size());
    state_->stream.gzip_flag = IGZIP_DEFLATE;
}

Stream::~Stream() {
    if (!spare_state) spare_state = std::move(state_);
}

Status Stream::add(std::span<const std::uint8_t> input, bool finish, std::vector<std::uint8_t>& out) {
    auto& s = state_->stream;
    s.next_in = const_cast<std::uint8_t*>(input.data());  // NOLINT: the library never writes input
    s.avail_in = static_cast<std::uint32_t>(input.size());
    s.end_of_stream = finish && last_piece_ ? 1 : 0;
    s.flush = finish && !last_piece_ ? SYNC_FLUSH : NO_FLUSH;
    for (;;) {
        const std::size_t used = out.size();
        const std::size_t room = input.size() / 2 + 64 * 1024;
        out.resize(used + room);
        s.next_out = out.data() + used;
        s.avail_out = static_cast<std::uint32_t>(room);
        const int rc = isal_deflate(&s);
        out.resize(used + (room - s.avail_out));
        if (rc != COMP_OK) return make_error("igzip error " + std::to_string(rc));
        const bool input_done = s.avail_in == 0;
        if (!finish) {
            if (input_done) return ok_status();
        } else if (last_piece_) {
            if (s.internal_state.state == ZSTATE_END) return ok_status();
        } else if (input_done && s.avail_out > 0) {
            return ok_status();  // the sync flush block fitted
        }
    }
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return isal_adler32(adler, bytes.data(), bytes.size());
}

}  // namespace glow::deflate
