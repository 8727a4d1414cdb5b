/*
 * Runs the dispatcher's vault command rows against a vault under a temporary HOME. Profile points
 * HOME at a fresh folder for its lifetime and restores the old value afterwards. kPathRows holds
 * the sync bodies of the four commands that take a path. The tests check that bad arguments get
 * the shell's texts before any folder is created. They also check that the rows write, read, list
 * and delete in the vault found under that profile folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "command_testing.hpp"
#include "dispatcher.hpp"
#include "vault/tests/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Row = shell::InvokeResult (*)(shell::CommandRequest&);
using desktop::match_command;
using shell::testing::error_of;
using shell::testing::request;

// The profile folder of the test, put in place of the user's for the commands.
struct Profile {
  vault_test::TempDir tmp;
  // Holds the previous HOME, or nullopt when it was unset, so the destructor can remove HOME again
  // rather than set it to some other value.
  std::optional<std::string> saved;
  Profile() {
    if (const char* home = getenv("HOME")) saved = home;
    setenv("HOME", tmp.dir.c_str(), 1);
  }
  ~Profile() { saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME"); }
  // The folder the commands are expected to use once HOME points at tmp.
  stdfs::path vault() const { return tmp.dir / "QIM" / "vault"; }
};

struct PathRow {
  const char* name;
  Row row;
};
// Only each row's sync body is kept; every one of them reads a `path` argument, so the same
// argument cases apply to all four.
const PathRow kPathRows[] = {
    {"read_vault_file", match_command("read_vault_file")->sync},
    {"create_vault_folder", match_command("create_vault_folder")->sync},
    {"delete_vault_entry", match_command("delete_vault_entry")->sync},
    {"write_vault_file", match_command("write_vault_file")->sync},
};

// Bad arguments get the shell's texts before the body runs: nothing is created.
TEST(VaultCommandRows, ArgumentErrorsComeBeforeTheBody) {
  Profile profile;
  for (const PathRow& r : kPathRows) {
    SCOPED_TRACE(r.name);
    const std::string cmd = r.name;
    const std::string head = "invalid args `path` for command `" + cmd + "`: ";
    struct Case {
      shell::Payload payload;
      std::string error;
    };
    const std::vector<Case> cases = {
        {nlohmann::json::object(), head + "command " + cmd + " missing required key path"},
        {nlohmann::json::array(), head + "command " + cmd + " missing required key path"},
        {nlohmann::json{{"path", 5}}, head + "invalid type: integer `5`, expected a string"},
        {nlohmann::json{{"path", nullptr}}, head + "invalid type: null, expected a string"},
        {nlohmann::json{{"path", true}}, head + "invalid type: boolean `true`, expected a string"},
        {nlohmann::json{{"path", nlohmann::json::array({1})}},
         head + "invalid type: sequence, expected a string"},
        {nlohmann::json{{"path", nlohmann::json::object()}},
         head + "invalid type: map, expected a string"},
        {shell::RawBody{'a'}, head + "command " + cmd +
                                  " expected a value for key path but the IPC call used a bytes "
                                  "payload"},
    };
    for (const Case& c : cases) {
      auto req = request(cmd, c.payload);
      EXPECT_EQ(error_of(r.row(req)), c.error);
    }
  }
  // `path` is read before `content`; a missing `content` is refused even for a refused path.
  const std::string head = "invalid args `content` for command `write_vault_file`: ";
  // "/abs" would fail the path rule, yet the missing content is reported first, since all
  // arguments are read before the body looks at the path.
  for (const char* path : {"new.txt", "/abs"}) {
    auto req = request("write_vault_file", nlohmann::json{{"path", path}});
    EXPECT_EQ(error_of(match_command("write_vault_file")->sync(req)),
              head + "command write_vault_file missing required key content");
  }
  auto req = request("write_vault_file", nlohmann::json{{"path", "a"}, {"content", 1.5}});
  EXPECT_EQ(error_of(match_command("write_vault_file")->sync(req)),
            head + "invalid type: floating point `1.5`, expected a string");
  // No QIM folder exists, so none of the refused calls created the vault on its way.
  EXPECT_FALSE(stdfs::exists(profile.tmp.dir / "QIM"));
}

TEST(VaultCommandRows, AnswerFromTheUsersVault) {
  Profile profile;
  // The extra "app" key is ignored, and the write creates the missing folder "notes" above the
  // file.
  auto write = request("write_vault_file",
                       nlohmann::json{{"path", "notes/a.txt"}, {"content", "hi"}, {"app", 1}});
  ASSERT_TRUE(match_command("write_vault_file")->sync(write).ok());
  EXPECT_EQ(vault_test::file_content(profile.vault() / "notes" / "a.txt"), "hi");

  // A backslash separator names the same file as "/".
  auto read = request("read_vault_file", nlohmann::json{{"path", "notes\\a.txt"}});
  EXPECT_EQ(match_command("read_vault_file")->sync(read).value(), "hi");
  // list_vault has no arguments and never looks at the payload.
  auto list = request("list_vault", shell::RawBody{'x'});
  auto listed = match_command("list_vault")->sync(list);
  ASSERT_TRUE(listed.ok()) << error_of(listed);
  // Two entries come back, the folder notes and then notes/a.txt, with the folder before its
  // contents.
  ASSERT_EQ(listed.value().size(), 2u);
  EXPECT_EQ(listed.value()[1]["path"], "notes/a.txt");

  auto missing = request("read_vault_file", nlohmann::json{{"path", "none"}});
  EXPECT_EQ(error_of(match_command("read_vault_file")->sync(missing)),
            "Failed to read none: No such file or directory (os error 2)");
  auto outside = request("delete_vault_entry", nlohmann::json{{"path", "../x"}});
  EXPECT_EQ(error_of(match_command("delete_vault_entry")->sync(outside)),
            "vault path leads outside the vault: ../x");
  auto folder = request("create_vault_folder", nlohmann::json{{"path", "f"}});
  EXPECT_TRUE(match_command("create_vault_folder")->sync(folder).value().is_null());
  auto gone = request("delete_vault_entry", nlohmann::json{{"path", "notes"}});
  EXPECT_TRUE(match_command("delete_vault_entry")->sync(gone).value().is_null());
  // Deleting "notes" removed the folder together with its file, leaving only the new folder.
  EXPECT_EQ(vault_test::raw_names(profile.vault()), (std::set<std::string>{"f"}));
}

}  // namespace
