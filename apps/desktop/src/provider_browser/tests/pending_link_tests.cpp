/*
 * Tests the pending-link slot against real provider patterns and parsed URLs. They check which
 * navigations are refused, which text is sent, that only the first answer counts, what the
 * receiver sees when the sender is dropped or the receiver is gone, and that racing answers
 * deliver exactly one.
 */
#include "provider_browser/pending_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "provider_browser/hosts.hpp"
#include "provider_browser/providers.hpp"

using namespace std::chrono_literals;

namespace provider_browser {
namespace {

// What the command's receiver gets: the link, nothing, or the sender dropped unused.
std::optional<PickedLink> receive(LinkReceiver receiver) {
  // The task runs on the runtime while the test thread blocks on the future. An empty outer
  // optional means the sender was dropped without sending.
  std::promise<std::optional<PickedLink>> done;
  auto got = done.get_future();
  runtime::spawn_task([](LinkReceiver rx, auto p) -> runtime::Task<void> {
    p.set_value(co_await runtime::oneshot_receive(std::move(rx)));
  }(std::move(receiver), std::move(done)));
  EXPECT_EQ(got.wait_for(5s), std::future_status::ready);
  return got.get();
}

url::Url parsed(std::string_view text) {
  auto u = url::parse_url(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? u.value() : url::Url{};
}

const re2::RE2& pattern_of(std::string_view key) {
  return *find_pattern(key)->pattern;
}
const re2::RE2& youtube() {
  return pattern_of("youtube");
}

// Only kVideo and kOtherVideo match the youtube pattern. kVkVideo is a video link of another
// service, so the youtube pattern lets it pass.
const url::Url kVideo =
    parsed("https://www." QIM_YOUTUBE_HOST "/watch?v=dQw4w9WgXcQ&t=42s#comments");
const url::Url kOtherVideo = parsed("https://www." QIM_YOUTUBE_HOST "/shorts/aaaaaaaaaaa");
const url::Url kHome = parsed("https://www." QIM_YOUTUBE_HOST);
const url::Url kVkVideo = parsed("https://" QIM_VK_HOST "/video-1_2");

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The pattern meets the parser's serialisation of the target, and the link sent is that text.
TEST(PendingLink, TargetIsTestedAndSentInItsSerialisedForm) {
  // The expected links show the parser's serialisation: the scheme and host are lowercased,
  // default ports 443 and 80 are dropped, and non-ASCII and spaces are percent-encoded. A space
  // inside the id, port 8443, a trailing dot on the host, user info, or "%41" in a rutube id all
  // break the pattern, so those navigations proceed.
  const std::string yt = "www." QIM_YOUTUBE_HOST;
  const std::string rt = QIM_RUTUBE_HOST;
  struct Case {
    const char* key;
    std::string target;
    std::optional<std::string> link;  // none: the navigation proceeds
  };
  const Case cases[] = {
      {"youtube", "HTTPS://" + upper(yt) + ":443/watch?v=dQw4w9WgXcQ",
       "https://" + yt + "/watch?v=dQw4w9WgXcQ"},
      {"youtube", "https://" + yt + "/watch?v=dQw4w9WgXcQ&x=\u00fc#a b",
       "https://" + yt + "/watch?v=dQw4w9WgXcQ&x=%C3%BC#a%20b"},
      {"youtube", "https://" + yt + "/watch?v=dQw4w9WgX cQ", std::nullopt},
      {"youtube", "https://" + yt + ":8443/watch?v=dQw4w9WgXcQ", std::nullopt},
      {"youtube", "https://" + yt + "./watch?v=dQw4w9WgXcQ", std::nullopt},
      {"youtube", "https://user:pw@" + yt + "/watch?v=dQw4w9WgXcQ", std::nullopt},
      {"rutube", "http://" + upper(rt) + ":80/video/abc", "http://" + rt + "/video/abc"},
      {"rutube", "https://" + rt + "/video/%41bc", std::nullopt},
  };
  // Each case gets a new slot. Dropping it afterwards drops an unused sender, and value_or folds
  // "dropped" and "nothing" into the same empty expectation.
  for (const auto& c : cases) {
    auto [slot, receiver] = new_pending_link();
    EXPECT_EQ(capture_provider_link(pattern_of(c.key), *slot, parsed(c.target)), !c.link)
        << c.target;
    slot.reset();
    auto got = receive(std::move(receiver));
    EXPECT_EQ(got.value_or(std::nullopt), c.link) << c.target;
  }
}

TEST(PendingLink, FirstMatchingNavigationIsRefusedAndSendsTheWholeAddress) {
  auto [slot, receiver] = new_pending_link();
  EXPECT_TRUE(capture_provider_link(youtube(), *slot, kHome));
  EXPECT_TRUE(capture_provider_link(youtube(), *slot, kVkVideo));  // another service's link
  EXPECT_TRUE(slot->sender.has_value());

  // Only the first matching target is sent. A second match and the later window-gone call find the
  // slot empty, and a non-matching target still proceeds.
  EXPECT_FALSE(capture_provider_link(youtube(), *slot, kVideo));
  EXPECT_FALSE(capture_provider_link(youtube(), *slot, kOtherVideo));  // refused, sends nothing
  answer_window_gone(*slot);                                           // destroyed afterwards
  EXPECT_TRUE(capture_provider_link(youtube(), *slot, kHome));

  auto got = receive(std::move(receiver));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "https://www." QIM_YOUTUBE_HOST "/watch?v=dQw4w9WgXcQ&t=42s#comments");
}

// Both window events can arrive; the second finds the slot empty. A video link seen afterwards is
// still refused, but the answer stays nothing.
TEST(PendingLink, WindowGoneFirstAnswersNothingAndLaterLinksAreStillRefused) {
  auto [slot, receiver] = new_pending_link();
  answer_window_gone(*slot);  // close requested
  answer_window_gone(*slot);  // destroyed
  EXPECT_FALSE(capture_provider_link(youtube(), *slot, kVideo));
  auto got = receive(std::move(receiver));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

TEST(PendingLink, SlotDroppedUnusedOrReceiverGone) {
  {
    auto [slot, receiver] = new_pending_link();
    // Dropping the only holder of the slot drops the sender, and the receiver sees the empty outer
    // optional.
    slot.reset();  // the failed build drops the handlers with the sender
    EXPECT_EQ(receive(std::move(receiver)), std::nullopt);
  }
  {
    auto [slot, receiver] = new_pending_link();
    { LinkReceiver gone = std::move(receiver); }
    // With the receiver gone the send has nowhere to go, yet the sender is still taken and the
    // navigation refused.
    EXPECT_FALSE(capture_provider_link(youtube(), *slot, kVideo));  // send fails quietly
    EXPECT_FALSE(slot->sender.has_value());
  }
}

// Four threads race for one slot over 50 rounds: exactly one answer_pending_link returns true, and
// the receiver always gets a value.
TEST(PendingLink, RacingAnswersDeliverExactlyOne) {
  for (int round = 0; round < 50; ++round) {
    auto [slot, receiver] = new_pending_link();
    std::atomic<int> taken = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        // Odd-numbered threads send a link and even ones send nothing, so either kind may win.
        if (answer_pending_link(*slot, i % 2 ? PickedLink("link") : std::nullopt)) ++taken;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(receive(std::move(receiver)).has_value());
  }
}

}  // namespace
}  // namespace provider_browser
