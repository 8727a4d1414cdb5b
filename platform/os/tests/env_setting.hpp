// Sets or unsets one environment variable for the scope of a case.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace probe {

struct EnvSetting {
  std::string name;
  std::optional<std::string> saved;
  EnvSetting(std::string n, const char* value) : name(std::move(n)) {
    if (const char* old = std::getenv(name.c_str())) saved = old;
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvSetting() {
    if (saved) {
      setenv(name.c_str(), saved->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

}  // namespace probe
