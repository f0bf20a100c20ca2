// Sets or unsets an environment variable for one scope and puts back what it
// was. On the test's main thread, while no other thread reads the
// environment.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace trawlix::test {

class TEnvScope {
public:
    TEnvScope(const char* name, std::optional<std::string> value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        Set(name, value);
    }
    ~TEnvScope() { Set(FName, FOld); }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

    // Sets the variable, or removes it for no value. Windows' C library has
    // no setenv; _putenv_s with an empty value removes the variable there,
    // so an empty value cannot be set on Windows.
    static void Set(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(name, value ? value->c_str() : "");
#else
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
#endif
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

}  // namespace trawlix::test
