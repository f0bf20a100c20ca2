// The one error type of the system: an exception that carries a UTF-16
// message, as every raised error in the engine, the result tree and the front
// ends does. Any thread.
#pragma once

#include <exception>
#include <string>

namespace trawlix {

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    explicit Exception(const std::string& utf8Message);

    const std::u16string& Message() const noexcept { return FMessage; }
    // UTF-8 form of the message, for std::exception users and logs.
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    std::u16string FMessage;
    std::string FUtf8;
};

// The message of any caught exception as UTF-16: ours as is, others by what().
std::u16string MessageOf(const std::exception& e);

}  // namespace trawlix
