// A buffered output stream buffer over a file descriptor that remembers why a
// write failed, so that the front end can tell a reader that went away (EPIPE:
// "trawlix-find ... | head") from a real write error such as a full disk.
// One thread.
#pragma once

#include <streambuf>
#include <vector>

namespace trawlix {

class TFdOutputBuf : public std::streambuf {
public:
    explicit TFdOutputBuf(int fd, std::size_t bufferSize = 64 * 1024);
    ~TFdOutputBuf() override;
    TFdOutputBuf(const TFdOutputBuf&) = delete;
    TFdOutputBuf& operator=(const TFdOutputBuf&) = delete;

    // errno of the first failed write; 0 while every write succeeded. After a
    // failure nothing more is written.
    int Error() const { return FError; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool Drain();
    bool WriteAll(const char* data, std::size_t count);

    int FFd;
    int FError = 0;
    std::vector<char> FBuffer;
};

}  // namespace trawlix
