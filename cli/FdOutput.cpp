// TFdOutputBuf. One thread.
#include "cli/FdOutput.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif
#include <unistd.h>

#include <cerrno>

namespace trawlix {

TFdOutputBuf::TFdOutputBuf(int fd, std::size_t bufferSize) : FFd(fd), FBuffer(bufferSize > 0 ? bufferSize : 1) {
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
}

TFdOutputBuf::~TFdOutputBuf() { Drain(); }

bool TFdOutputBuf::WriteAll(const char* data, std::size_t count) {
    if (FError) return false;
    while (count > 0) {
        ssize_t n = ::write(FFd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            FError = errno;
#ifdef _WIN32
            // A pipe whose reader has gone fails there with the system's
            // "pipe is being closed" (or "broken"), which the C library
            // gives as EINVAL; it is the reader gone all the same.
            if (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE) FError = EPIPE;
#endif
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TFdOutputBuf::Drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    return WriteAll(FBuffer.data(), pending);
}

TFdOutputBuf::int_type TFdOutputBuf::overflow(int_type ch) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize TFdOutputBuf::xsputn(const char* data, std::streamsize count) {
    if (FError) return 0;
    const auto room = epptr() - pptr();
    if (count <= room) {
        traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Larger than the room left: send what is buffered, then the block itself
    // without copying it through the buffer.
    if (!Drain()) return 0;
    if (count < static_cast<std::streamsize>(FBuffer.size())) {
        traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    return WriteAll(data, static_cast<std::size_t>(count)) ? count : 0;
}

int TFdOutputBuf::sync() { return Drain() ? 0 : -1; }

}  // namespace trawlix
