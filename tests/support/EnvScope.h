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
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~TEnvScope() {
        if (FOld) setenv(FName, FOld->c_str(), 1);
        else unsetenv(FName);
    }
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

}  // namespace trawlix::test
