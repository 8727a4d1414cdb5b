// The vault commands called from the main window's page of the shipped client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "e2e.hpp"

namespace {

using namespace e2e;
namespace stdfs = std::filesystem;
using nlohmann::json;

// One vault command to run from the page, with the exact answer expected for it.
struct Call {
  std::string name;
  json args;    // null: invoke without arguments
  json answer;  // what the page's promise gives
};

// The client's profile folder for a working folder (the harness puts HOME there).
stdfs::path home_of(const stdfs::path& work) {
  // Every vault path in these tests is built on this folder as home / "QIM" / "vault".
  return work / "home";
}

// Runs the calls one after the other from the main window's page (the client lands on /auth)
// and compares each answer.
void expect_answers(const stdfs::path& work, const std::vector<Call>& calls) {
  // Only name and args go to the page; the expected answers stay here and are compared after the
  // single report comes back.
  json list = json::array();
  for (const auto& c : calls) list.push_back({{"name", c.name}, {"args", c.args}});
  // The calls stand inside a <script>: no "</" may end it early.
  std::string script_data = list.dump();
  // JSON keeps "</" only inside string literals, where "<\/" reads back as the same text in
  // JavaScript, so the data is unchanged. The step is 3, the length of the replacement: "a</b"
  // becomes "a<\/b" and the next search starts just past it.
  for (size_t at = 0; (at = script_data.find("</", at)) != std::string::npos; at += 3) {
    script_data.replace(at, 2, "<\\/");
  }
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  // Each call is awaited before the next starts, so later calls see what earlier ones wrote or
  // deleted, and all answers arrive in one report.
  page(svc, "/auth", test_page("var calls = " + script_data + R"JS(;
    var out = [];
    for (var i = 0; i < calls.length; ++i)
      out.push(await call(calls[i].name, calls[i].args === null ? undefined : calls[i].args));
    await report('answers', out);
  )JS"));
  // The client runs in `work`, which is where its vault under home_of(work) comes from.
  Client client = start_client({.working_dir = work});
  auto got = wait_report(svc, "answers", 40s);
  // If nothing was reported in time, or the report is not an array, the client's stderr goes with
  // the failure to show why.
  ASSERT_TRUE(got && got->is_array()) << client_stderr(client);
  // Checked before the loop, so a short reply fails here instead of being read past its end.
  ASSERT_EQ(got->size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    // Compares the whole answer as answer_value or answer_error built it, so both success and
    // error texts must match exactly.
    EXPECT_EQ((*got)[i], calls[i].answer)
        << "call " << i << ": " << calls[i].name << " " << calls[i].args.dump();
  }
}

// Same keys as each listing entry, so expected rows compare directly with the page's JSON.
json entry(const std::string& path, const std::string& kind, const std::string& name) {
  return {{"path", path}, {"kind", kind}, {"name", name}};
}

TEST(Vault, PageListsWritesReadsCreatesAndDeletes) {
  const stdfs::path work = fresh_dir("vault-road");
  const stdfs::path vault = home_of(work) / "QIM" / "vault";
  // Multibyte UTF-8, CRLF, quotes and "</script>" together check that content survives the page,
  // the escaping above and the disk unchanged.
  const std::string text = "h\xC3\xA9llo\r\n\xF0\x9F\x99\x82 \"quoted\" </script>";
  // "a\\b.txt" and "a/b.txt" name one file: the second write replaces the first and the backslash
  // read gets "second". "x/../empty.txt" reads although x never exists. Creating "box" after
  // "box/inner" still succeeds, deleting "docs" removes a non-empty folder, and the last listing
  // ignores its unknown argument and shows only a and a/b.txt.
  const std::vector<Call> calls = {
      {"list_vault", nullptr, answer_value(json::array())},
      {"write_vault_file",
       {{"path", "docs/2024/notes.txt"}, {"content", text}},
       answer_value(nullptr)},
      {"write_vault_file", {{"path", "a\\b.txt"}, {"content", "first"}}, answer_value(nullptr)},
      {"write_vault_file", {{"path", "a/b.txt"}, {"content", "second"}}, answer_value(nullptr)},
      {"write_vault_file", {{"path", "empty.txt"}, {"content", ""}}, answer_value(nullptr)},
      {"read_vault_file", {{"path", "docs/2024/notes.txt"}}, answer_value(text)},
      {"read_vault_file", {{"path", "a\\b.txt"}}, answer_value("second")},
      {"read_vault_file", {{"path", "x/../empty.txt"}}, answer_value("")},
      {"create_vault_folder", {{"path", "box/inner"}}, answer_value(nullptr)},
      {"create_vault_folder", {{"path", "box"}}, answer_value(nullptr)},
      {"delete_vault_entry", {{"path", "docs"}}, answer_value(nullptr)},
      {"delete_vault_entry", {{"path", "empty.txt"}}, answer_value(nullptr)},
      {"delete_vault_entry", {{"path", "box"}}, answer_value(nullptr)},
      {"list_vault",
       {{"ignored", 1}},
       answer_value(json::array({entry("a", "folder", "a"), entry("a/b.txt", "file", "b.txt")}))},
  };
  expect_answers(work, calls);
  // On disk the backslash path ended up as folder a with file b.txt.
  EXPECT_EQ(read_file(vault / "a" / "b.txt"), "second");
  EXPECT_FALSE(stdfs::exists(vault / "docs"));
}

TEST(Vault, ListingFromThePageIsPreOrderWithoutHiddenNames) {
  const stdfs::path work = fresh_dir("vault-list");
  const stdfs::path vault = home_of(work) / "QIM" / "vault";
  write_file(vault / "top" / "mid" / "leaf.txt", "l");
  // Names starting with a dot are left out together with everything under them, so HEAD never
  // shows up.
  write_file(vault / "top" / ".git" / "HEAD", "h");
  write_file(vault / ".env", "e");
  // "up" points back at the vault itself. It is listed as a folder with nothing under it;
  // following it would repeat entries without end, which the count of 4 rules out.
  stdfs::create_directory_symlink("..", vault / "top" / "up");
  Service svc = start_service();
  page(svc, "/app", "<html><body>app</body></html>");
  page(svc, "/auth", test_page(R"JS(
    var r = await call('list_vault');
    await report('list', r.ok ? r.value.map(function(e) { return [e.path, e.kind, e.name]; }) : r);
  )JS"));
  Client client = start_client({.working_dir = work});
  auto got = wait_report(svc, "list", 40s);
  ASSERT_TRUE(got && got->is_array()) << client_stderr(client);
  // A failed call reports the error object instead, which the array check above already stops.
  std::vector<std::vector<std::string>> rows = got->get<std::vector<std::vector<std::string>>>();
  ASSERT_EQ(rows.size(), 4u) << got->dump();
  EXPECT_EQ(rows[0], (std::vector<std::string>{"top", "folder", "top"}));
  // Only "top" must come first; the order of the three entries below it is left free, so they are
  // compared as a set.
  std::set<std::vector<std::string>> below(rows.begin() + 1, rows.end());
  EXPECT_EQ(below, (std::set<std::vector<std::string>>{{"top/mid", "folder", "mid"},
                                                       {"top/mid/leaf.txt", "file", "leaf.txt"},
                                                       {"top/up", "folder", "up"}}));
}

TEST(Vault, PageGetsErrorTextsAndArgumentErrorsAndNothingOutsideIsTouched) {
  const stdfs::path work = fresh_dir("vault-errors");
  const stdfs::path home = home_of(work);
  const stdfs::path vault = home / "QIM" / "vault";
  // These two bytes are not valid UTF-8, which gives the decode error below.
  write_file(vault / "bad.txt", "\xFF\xFE");
  write_file(vault / "keep.txt", "keep");
  stdfs::create_directories(vault / "sub");
  // Targets the escaping paths would reach: "../outside.txt" lands here and "..\\..\\x" lands on
  // home/x; the checks at the end show neither was touched.
  write_file(home / "QIM" / "outside.txt", "outside");
  write_file(home / "x", "above");
  // Prefix shared by every argument error; the command and key name the argument that failed.
  auto args = [](const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: ";
  };
  const std::string enoent = "No such file or directory (os error 2)";
  // Some OS errors come back bare: "keep.txt/x" fails because a parent is a file, and "gone" gets
  // plain ENOENT, both without a "Failed to" prefix. "C:x" and the "\\server" form count as not
  // relative, just as "/etc/x" does.
  const std::vector<Call> calls = {
      {"read_vault_file",
       {{"path", "missing.txt"}},
       answer_error("Failed to read missing.txt: " + enoent)},
      {"read_vault_file",
       {{"path", "bad.txt"}},
       answer_error("Failed to read bad.txt: stream did not contain valid UTF-8")},
      {"read_vault_file",
       {{"path", "sub"}},
       answer_error("Failed to read sub: Is a directory (os error 21)")},
      {"read_vault_file",
       {{"path", "../outside.txt"}},
       answer_error("vault path leads outside the vault: ../outside.txt")},
      {"write_vault_file",
       {{"path", "/etc/x"}, {"content", "x"}},
       answer_error("vault path must be relative: /etc/x")},
      {"write_vault_file",
       {{"path", "..\\..\\x"}, {"content", "x"}},
       answer_error("vault path leads outside the vault: ..\\..\\x")},
      {"write_vault_file",
       {{"path", "sub"}, {"content", "x"}},
       answer_error("Failed to write sub: Is a directory (os error 21)")},
      {"write_vault_file",
       {{"path", "keep.txt/x"}, {"content", "x"}},
       answer_error("File exists (os error 17)")},
      {"create_vault_folder", {{"path", "C:x"}}, answer_error("vault path must be relative: C:x")},
      {"create_vault_folder", {{"path", "keep.txt"}}, answer_error("File exists (os error 17)")},
      {"delete_vault_entry",
       {{"path", "a/../../x"}},
       answer_error("vault path leads outside the vault: a/../../x")},
      {"delete_vault_entry",
       {{"path", "\\\\server\\share\\x"}},
       answer_error("vault path must be relative: \\\\server\\share\\x")},
      {"delete_vault_entry", {{"path", "gone"}}, answer_error(enoent)},
      // Argument errors, before any body runs.
      {"read_vault_file", nullptr,
       answer_error(args("read_vault_file", "path") +
                    "command read_vault_file missing required key path")},
      {"read_vault_file",
       {{"path", 5}},
       answer_error(args("read_vault_file", "path") +
                    "invalid type: integer `5`, expected a string")},
      {"write_vault_file",
       {{"path", "new.txt"}},
       answer_error(args("write_vault_file", "content") +
                    "command write_vault_file missing required key content")},
      {"write_vault_file",
       {{"content", "x"}, {"path", true}},
       answer_error(args("write_vault_file", "path") +
                    "invalid type: boolean `true`, expected a string")},
      {"create_vault_folder",
       {{"path", nullptr}},
       answer_error(args("create_vault_folder", "path") + "invalid type: null, expected a string")},
      {"delete_vault_entry",
       {{"path", json::array({"keep.txt"})}},
       answer_error(args("delete_vault_entry", "path") +
                    "invalid type: sequence, expected a string")},
      {"delete_vault_entry",
       {{"path", json::object()}},
       answer_error(args("delete_vault_entry", "path") + "invalid type: map, expected a string")},
  };
  expect_answers(work, calls);
  EXPECT_EQ(read_file(vault / "keep.txt"), "keep");
  EXPECT_EQ(read_file(home / "QIM" / "outside.txt"), "outside");
  EXPECT_EQ(read_file(home / "x"), "above");
  // The write that lacked content was refused before it created anything.
  EXPECT_FALSE(stdfs::exists(vault / "new.txt"));
  EXPECT_FALSE(stdfs::exists("/etc/x"));
}

// A named pipe or a device that another program left in the vault is refused at once: the read
// neither holds up the client's window nor reads without end.
TEST(Vault, PageReadsOfSpecialFilesAnswerAtOnce) {
  const stdfs::path work = fresh_dir("vault-special");
  const stdfs::path vault = home_of(work) / "QIM" / "vault";
  stdfs::create_directories(vault);
  // 0600 limits the pipe to its owner; a non-zero return means no FIFO exists, and the test stops.
  ASSERT_EQ(mkfifo((vault / "pipe").c_str(), 0600), 0);
  // The link is followed, so the refusal names the device, not the link.
  stdfs::create_symlink("/dev/zero", vault / "zero");
  const std::vector<Call> calls = {
      {"read_vault_file",
       {{"path", "pipe"}},
       answer_error("Failed to read pipe: is a named pipe, not a regular file")},
      {"read_vault_file",
       {{"path", "zero"}},
       answer_error("Failed to read zero: is a character device, not a regular file")},
      {"write_vault_file", {{"path", "pipe"}, {"content", "a file now"}}, answer_value(nullptr)},
      {"read_vault_file", {{"path", "pipe"}}, answer_value("a file now")},
  };
  expect_answers(work, calls);
}

// From any window but the main one the vault commands are refused before anything runs: the
// listing does not even create the vault folder.
TEST(Vault, OtherWindowsAreRefusedAndTouchNothing) {
  // Each label gets its own working folder, and SCOPED_TRACE shows which label a failure belongs
  // to.
  for (const std::string label : {"splash", "provider-browser"}) {
    SCOPED_TRACE(label);
    const stdfs::path work = fresh_dir("vault-" + label);
    auto refused = [&](const std::string& cmd) {
      return answer_error("command " + cmd + " is not allowed from window \"" + label + "\"");
    };
    Service svc = start_service();
    // A read with no arguments and a delete of an empty path would otherwise give argument errors;
    // getting the window refusal instead shows that check comes first.
    page(svc, "/probe", test_page(R"JS(
      await report('answers', [
        await call('list_vault'),
        await call('write_vault_file', {path: 'w.txt', content: 'x'}),
        await call('create_vault_folder', {path: 'f'}),
        await call('read_vault_file'),
        await call('delete_vault_entry', {path: ''})]);
    )JS"));
    // The driver opens a single window under the given label at /probe instead of starting the
    // client's main window.
    Client driver = start_client({.binary = driver_binary(),
                                  .working_dir = work,
                                  .args = {"window", label, service_origin() + "/probe"}});
    // value_or(nullptr) turns a missing report into a plain mismatch instead of a throw.
    EXPECT_EQ(wait_report(svc, "answers", 30s).value_or(nullptr),
              json::array({refused("list_vault"), refused("write_vault_file"),
                           refused("create_vault_folder"), refused("read_vault_file"),
                           refused("delete_vault_entry")}))
        << client_stderr(driver);
    // Not even the QIM folder exists, so list_vault did not run far enough to create the vault.
    EXPECT_FALSE(stdfs::exists(home_of(work) / "QIM"));
  }
}

}  // namespace
