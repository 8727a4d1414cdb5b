// The page bridge under attack from what a page may hold: an inner frame of another site that
// floods the client with messages, page scripts that hook the prototypes the bridge might use in
// order to read or forge its messages, and calls and answers at the size limit.
#include <gtest/gtest.h>

#include "e2e.hpp"

namespace {

using namespace e2e;
using nlohmann::json;

// The longest a get_version call of the main page may take while the frame floods.
constexpr double kAnswerBoundMs = 1000;

TEST(Bridge, AFloodingFrameDoesNotHoldUpTheMainPagesCalls) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  // Twenty messages of 50 MB each, in the form of a call but without anything of the bridge's.
  // The frame runs on the page's thread: it makes its message before the page starts to measure.
  page(site, "/flood", R"(<!DOCTYPE html><html><body><script>
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qimShell;
    var big = '{"cmd":"get_version","args":{"pad":"' + 'x'.repeat(50 * 1000 * 1000) + '"}}';
    big.indexOf('}}');
    parent.postMessage({started: true}, '*');
    setTimeout(function() {
      var posted = 0, error = null;
      for (var i = 0; i < 20; ++i) {
        try { h.postMessage(big).catch(function() {}); ++posted; } catch (e) { error = String(e); break; }
      }
      parent.postMessage({done: true, posted: posted, error: error}, '*');
    }, 100);
  </script></body></html>)");
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth",
       test_page(R"JS(
    var frame = {};
    var started = new Promise(function(resolve) {
      window.addEventListener('message', function(e) {
        if (e.data.started) resolve();
        if (e.data.done) frame = e.data;
      });
    });
    var f = document.createElement('iframe');
    f.src = ')JS" +
                 youtube_origin() + R"JS(/flood';
    document.body.appendChild(f);
    await started;
    // Calls one after the other for 4 s, from just before the flood begins.
    var worst = 0, calls = 0, wrong = [];
    var end = performance.now() + 4000;
    while (performance.now() < end) {
      var t = performance.now();
      var r = await call('get_version');
      worst = Math.max(worst, performance.now() - t);
      ++calls;
      if (!r.ok || r.value !== '0.1.39') wrong.push(r);
    }
    await report('flood', {worst: worst, calls: calls, wrong: wrong, frame: frame});
  )JS"));
  Client c = start_client({.working_dir = fresh_dir("client")});
  auto got = wait_report(svc, "flood", 60s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_LT((*got)["worst"].get<double>(), kAnswerBoundMs) << got->dump();
  EXPECT_GT((*got)["calls"].get<int>(), 10) << got->dump();
  EXPECT_EQ((*got)["wrong"], json::array());
}

// A page of another site hooks what the bridge might build its messages with, calls, and then
// uses whatever it caught to post messages of its own: one with a NUL and trailing text, one
// that would write to the vault.
TEST(Bridge, HookedPrototypesSeeNothingOfTheBridgeAndCannotPostForIt) {
  Service svc = start_service();
  Service site = start_service(YOUTUBE_ADDRESS);
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page("location.href = '" + youtube_origin() + "/hooks';"));
  page(site, "/hooks", test_page(R"JS(
    var caught = [];
    function keep(what, obj) {
      try { caught.push({what: what, keys: Object.keys(obj), key: obj.key}); } catch (e) {}
    }
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true, get: function() { keep('toJSON', this); return undefined; }
    });
    ['key', 'cmd', 'args', 'bytes', 'origin', 'message'].forEach(function(name) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get: function() { return undefined; },
        set: function(v) {
          keep('set ' + name, this);
          Object.defineProperty(this, name, {value: v, writable: true, enumerable: true, configurable: true});
        }
      });
    });
    var stringify = JSON.stringify;
    JSON.stringify = function(v) { keep('stringify', v); return stringify.apply(JSON, arguments); };
    var version = await call('get_version', {mine: 1});
    var written = await call('write_vault_file', {path: 'hooked.txt', content: 'x'});
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qimShell;
    var keys = caught.map(function(c) { return c.key; }).filter(function(k) { return k; });
    async function post(text) {
      if (!h) return 'no handler';
      try { return await h.postMessage(text); } catch (e) { return 'rejected'; }
    }
    var nul = await post('{"key":' + stringify(keys[0]) + ',"cmd":"get_version"}\u0000garbage');
    var forged = await post(stringify({key: keys[0], cmd: 'write_vault_file',
                                       args: {path: 'forged.txt', content: 'x'}}));
    delete Object.prototype.toJSON;
    await report('hooks', {version: version, written: written, keys: keys, nul: nul,
                           forged: forged, caught: stringify(caught)});
  )JS"));
  auto work = fresh_dir("client");
  Client c = start_client({.working_dir = work});
  auto got = wait_report(site, "hooks", 30s);
  ASSERT_TRUE(got) << client_stderr(c);
  const json& r = *got;
  EXPECT_EQ(r["version"], answer_value("0.1.39")) << r.dump();
  EXPECT_EQ(r["written"],
            answer_error("command write_vault_file is not allowed from " + youtube_origin()));
  EXPECT_EQ(r["keys"], json::array()) << r["caught"];
  EXPECT_EQ(r["nul"], "no handler");
  EXPECT_EQ(r["forged"], "no handler");
  EXPECT_FALSE(std::filesystem::exists(work / "home" / "QIM" / "vault" / "forged.txt"));
  EXPECT_FALSE(std::filesystem::exists(work / "home" / "QIM" / "vault" / "hooked.txt"));
}

// A call's message is counted whole, in UTF-8 bytes: the header line ["<origin>","<name>","json"]
// with its line feed, then the arguments' JSON text. A call of exactly the limit (the long name's)
// is taken, and one a byte more in UTF-8 only (the pad's) is refused. An answer past the limit
// (here the shell's "Command {name} not found" for that long name) is refused too, and the client
// goes on.
TEST(Bridge, CallsAndAnswersKeepToTheMessageLimit) {
  const std::size_t limit = std::size_t{64} << 20;
  const std::string origin = service_origin();
  // ["<origin>","<name>","json"]\n{}: 17 bytes besides the origin and the name.
  const std::size_t name = limit - origin.size() - 17;
  // {"ok":false,"error":"Command <name> not found"}: 41 bytes besides the name.
  ASSERT_GT(name + 41, limit) << "the service's origin is too long for this case";
  // ["<origin>","get_version","json"]\n{"pad":"<pad>"}: the pad takes the rest, its last
  // character two bytes in UTF-8 (but one unit in the page's own strings).
  const std::size_t pad = limit - origin.size() - 26 - 10;
  Service svc = start_service();
  Client c = start_client_on_main_page(
      svc, "var name = " + std::to_string(name) + ", pad = " + std::to_string(pad) + R"JS(;
    // Long texts are reported by their length: a report's body is kept small.
    function brief(r) {
      var v = r.ok ? r.value : r.error;
      if (typeof v === 'string' && v.length > 200) v = 'length ' + v.length;
      return r.ok ? {ok: v} : {error: v};
    }
    var out = {};
    out.long_name = brief(await call('x'.repeat(name)));
    out.past = brief(await call('get_version', {pad: 'x'.repeat(pad - 1) + '\u00e9'}));
    out.after = brief(await call('get_version'));
    await report('limit', out);
  )JS");
  auto got = wait_report(svc, "limit", 60s);
  ASSERT_TRUE(got) << client_stderr(c);
  EXPECT_EQ((*got)["long_name"], (json{{"error", "answer refused: it is larger than 64 MiB"}}));
  EXPECT_EQ((*got)["past"], (json{{"error", "bridge message refused: it is larger than 64 MiB"}}));
  EXPECT_EQ((*got)["after"], (json{{"ok", "0.1.39"}}));
  EXPECT_FALSE(wait_exit(c, 0ms)) << client_stderr(c);
}

}  // namespace
