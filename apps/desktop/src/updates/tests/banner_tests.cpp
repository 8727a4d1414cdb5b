// The update banner in the real web engine: a page with a stub bridge fires the update events and
// reports what the banner did. Also: each part of the main window's init script parses alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <string>

#include "updates/tests/page_view.hpp"

namespace {

// The page's result, failing the test when it did not post in time.
std::string run_page(const std::string& html) {
  auto result = page_view::run_page(html);
  EXPECT_TRUE(result) << "the page did not report within 20 s";
  return result.value_or("null");
}

std::string banner_text() {
  return page_view::read_file(QIM_PAGES_DIR "/update-banner.js");
}

// A stub bridge that records what the banner subscribes and calls and refuses both, then the
// banner itself; `__fire(name, payload)` sends an event, `__runBannerAgain()` runs the banner
// again.
std::string stub_bridge_and_banner() {
  return R"(
window.__stub = {handlers: {}, listened: [], invoked: []};
window.__qimShellGlobal = {
  listen: function (n, h) { __stub.listened.push(n); (__stub.handlers[n] = __stub.handlers[n] || []).push(h);
                            return Promise.reject('not allowed'); },
  invoke: function (n) { __stub.invoked.push(n); return Promise.reject('refused'); }
};
window.__fire = function (n, payload) {
  (__stub.handlers[n] || []).forEach(function (h) { h({event: n, payload: payload}); });
};
window.__bannerText = )" +
         nlohmann::json(banner_text()).dump() + R"(;
window.__runBannerAgain = function () { (0, eval)(window.__bannerText); };
(0, eval)(window.__bannerText);
)";
}

TEST(UpdateBanner, FollowsTheUpdateEventsThroughTheDownload) {
  std::string html = "<!doctype html><html><body><p>page</p><script>" + stub_bridge_and_banner() +
                     "</script><script>" + page_view::read_file(QIM_TESTS_DIR "/banner_page.js") +
                     "</script></body></html>";
  auto results = nlohmann::json::parse(run_page(html));
  ASSERT_GT(results.size(), 0u);
  for (const auto& r : results) {
    EXPECT_TRUE(r["ok"].get<bool>()) << r["name"] << ": " << r["detail"];
  }
}

// An update-available that arrives while the document has no body yet builds no banner; the next
// one, once the body is there, does.
TEST(UpdateBanner, AnEventBeforeTheBodyLeavesTheNextOneItsBanner) {
  std::string html = "<!doctype html><html><head><script>" + stub_bridge_and_banner() + R"(
window.__early = {noBody: document.body === null};
try { __fire('update-available', {version: '1.2.0', notes: ''}); } catch (e) {}
</script></head><body><p>page</p><script>
__fire('update-available', {version: '1.2.1', notes: ''});
var b = document.getElementById('qim-update-banner');
window.webkit.messageHandlers.result.postMessage(JSON.stringify({
  noBody: __early.noBody, banner: b !== null, text: b ? b.textContent : '',
  last: b !== null && document.body.lastElementChild === b,
  count: document.querySelectorAll('#qim-update-banner').length }));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_TRUE(r["noBody"].get<bool>()) << "the first event must come before the body exists";
  EXPECT_TRUE(r["banner"].get<bool>());
  EXPECT_NE(r["text"].get<std::string>().find("v1.2.1"), std::string::npos) << r["text"];
  EXPECT_TRUE(r["last"].get<bool>());
  EXPECT_EQ(r["count"], 1);
}

TEST(UpdateBanner, WithoutABridgeSetsTheGuardAndLetsTheRestRun) {
  // Composed like the main window's init script: the script after the banner must still run.
  std::string script = banner_text() + "\nwindow.__after = true;";
  std::string html = "<!doctype html><html><body><script>" + script +
                     R"(</script><script>
window.webkit.messageHandlers.result.postMessage(JSON.stringify({
  guard: window.__qimUpdateBanner === true, after: window.__after === true,
  banner: document.getElementById('qim-update-banner') !== null }));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_TRUE(r["guard"].get<bool>());
  EXPECT_TRUE(r["after"].get<bool>());
  EXPECT_FALSE(r["banner"].get<bool>());
}

TEST(UpdateBanner, AThrowingBridgeDoesNotStopTheRest) {
  std::string script = banner_text() + "\nwindow.__after = true;";
  std::string html = R"(<!doctype html><html><body><script>
Object.defineProperty(window, '__qimShellGlobal', {get: function () { return {get listen() { throw new Error('boom'); }}; }});
)" + script + R"(</script><script>
window.webkit.messageHandlers.result.postMessage(JSON.stringify({after: window.__after === true}));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_TRUE(r["after"].get<bool>());
}

// The banner and the loaded report are each a whole script: the engine parses either alone.
TEST(InitScript, EachPartParsesAlone) {
  std::string parts =
      nlohmann::json{{"banner", banner_text()},
                     {"report", page_view::read_file(QIM_PAGES_DIR "/loaded-report.js")}}
          .dump();
  std::string html = "<!doctype html><html><body><script>var parts = " + parts + R"(;
var out = {};
Object.keys(parts).forEach(function (k) {
  try { new Function(parts[k]); out[k] = 'parsed'; } catch (e) { out[k] = String(e); }
});
window.webkit.messageHandlers.result.postMessage(JSON.stringify(out));
</script></body></html>)";
  auto r = nlohmann::json::parse(run_page(html));
  EXPECT_EQ(r["banner"], "parsed");
  EXPECT_EQ(r["report"], "parsed");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
