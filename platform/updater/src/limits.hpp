// Limits of the updater's requests. A transfer that keeps moving has no time limit; one that
// receives nothing for UPDATER_STALL_TIMEOUT fails with the HTTP client's text, and so does a
// connection (TLS handshake included) not made within UPDATER_CONNECT_TIMEOUT. The package is
// held in memory whole: one longer than PACKAGE_BODY_LIMIT, its length given or not, fails the
// download before it takes that memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace updater {

#ifdef QIM_UPDATER_SHORT_TIMEOUTS
// The network tests' copy of the library, so that a stall is seen in seconds and an oversized
// package without sending gigabytes. The connect limit leaves room for TLS handshakes on a loaded
// machine under the sanitizers (2 s was too short).
inline constexpr std::chrono::seconds UPDATER_STALL_TIMEOUT{8};
inline constexpr std::chrono::seconds UPDATER_CONNECT_TIMEOUT{5};
inline constexpr std::uint64_t PACKAGE_BODY_LIMIT = std::uint64_t{4} << 20;
#else
inline constexpr std::chrono::seconds UPDATER_STALL_TIMEOUT{60};
inline constexpr std::chrono::seconds UPDATER_CONNECT_TIMEOUT{30};
inline constexpr std::uint64_t PACKAGE_BODY_LIMIT = std::uint64_t{1} << 31;
#endif

// The release check reads at most this much of an answer.
inline constexpr std::size_t RELEASE_BODY_LIMIT = std::size_t{1} << 20;

}  // namespace updater
