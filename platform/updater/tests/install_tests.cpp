// Payload kinds, argument escaping, installer commands and the installation itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "install.hpp"
#include "test_support.hpp"

namespace updater {
namespace {

using testing::make_zip;
using testing::read_file;
using testing::scratch_dir;

// The cases show that a zip signature at offset four after "PK00" still counts, that a
// central-directory signature or a bare "PK" does not, and that the eight-byte signature for
// installer packages is refused when one byte short.
TEST(Payload, KindsByMagicBytes) {
  struct Case {
    std::string bytes;
    std::optional<PayloadKind> kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), PayloadKind::Zip},
      {std::string("PK\x05\x06", 4), PayloadKind::Zip},
      {std::string("PK\x07\x08", 4), PayloadKind::Zip},
      {std::string("PK00PK\x03\x04", 8), PayloadKind::Zip},
      {"MZ\x90", PayloadKind::SetupProgram},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PayloadKind::InstallerPackage},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"PK00PK", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh", std::nullopt},
  };
  for (const auto& c : cases) {
    // Every refusal carries the same text, whatever the bytes were.
    auto r = detect_payload(c.bytes);
    if (c.kind) {
      ASSERT_TRUE(r.ok()) << c.bytes;
      EXPECT_EQ(r.value(), *c.kind) << c.bytes;
    } else {
      ASSERT_FALSE(r.ok()) << c.bytes;
      EXPECT_EQ(r.error(), "invalid updater binary format");
    }
  }
}

// The fixed product name and version shape the installer file and folder names checked below, such
// as "QIM-1.2.0-installer.exe".
InstallInputs inputs(InstallMode mode, std::vector<std::string> args,
                     std::vector<std::string> installer_args = {}) {
  InstallInputs in;
  in.product_name = "QIM";
  in.version = "1.2.0";
  in.install_mode = mode;
  in.installer_args = std::move(installer_args);
  in.program_args = std::move(args);
  return in;
}

// The cases show the setup rule quoting a whole argument that holds a space, a tab or a slash, and
// backslash-escaping quotes. For example, "a\"b" becomes a\\\"b, since the backslash before the
// quote is doubled. The package rule leaves slashes and tabs bare and doubles quotes, and for
// "-x=a b" it quotes only the value after '='.
TEST(Escaping, BothRules) {
  struct Case {
    std::string arg, setup, package;
  } cases[] = {
      {"--flag", "--flag", "--flag"},
      {"", "\"\"", "\"\"\"\""},
      {"C:\\Program Files\\QIM", "\"C:\\Program Files\\QIM\"", "\"\"C:\\Program Files\\QIM\"\""},
      {"C:\\Program Files\\QIM\\", "\"C:\\Program Files\\QIM\\\\\"",
       "\"\"C:\\Program Files\\QIM\\\"\""},
      {"a\"b", "a\\\"b", "\"\"a\"\"\"\"b\"\""},
      {"a\\\"b", "a\\\\\\\"b", "\"\"a\\\"\"\"\"b\"\""},
      {"a\\\\b", "a\\\\b", "a\\\\b"},
      {"trail\\", "trail\\", "trail\\"},
      {"/S", "\"/S\"", "/S"},
      {"tab\there", "\"tab\there\"", "tab\there"},
      {"-x=a b", "\"-x=a b\"", "-x=\"\"a b\"\""},
      {"-x=\"q\"", "-x=\\\"q\\\"", "-x=\"\"\"\"\"\"q\"\"\"\"\"\""},
      {"x=a b", "\"x=a b\"", "\"\"x=a b\"\""},
      {"a b\\\"c\\", "\"a b\\\\\\\"c\\\\\"", "\"\"a b\\\"\"\"\"c\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_setup_arg(c.arg), c.setup) << c.arg;
    EXPECT_EQ(escape_package_arg(c.arg), c.package) << c.arg;
  }
}

// A setup program's parameter text, split by the Windows rules, gives back the update parameters
// and the program's own arguments.
TEST(Escaping, SetupRoundTrip) {
  // A fixed seed makes the 2000 random lists the same on every run.
  std::mt19937 rng(7);
  // The alphabet mixes letters with the characters the two escaping rules treat specially: space,
  // tab, quote, backslash, slash, '=' and '-'.
  const std::string alphabet = "ab \t\"\\/=-";
  std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"", ""},
      {"a\\"},
      {"a b\\"},
      {"\\\\\"", "x"},
      {"\"\""},
      {"/", " ", "\t"},
      {"--flag"},
      {R"(C:\Program Files\QIM\)", R"(C:\Program Files\QIM\\)"},
      {R"(say "hi")", R"(")", R"(\")", R"(\\")", R"(a\"b)", R"("")"},
      {"tab\there", "/slash", "new\nline", "ends\\", "ends\\\\"},
      {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80", "--x=a b"},
  };
  // Each random list has zero to four arguments of zero to seven characters.
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::string> args(rng() % 5);
    for (auto& a : args) {
      a.resize(rng() % 8);
      for (auto& ch : a) ch = alphabet[rng() % alphabet.size()];
    }
    lists.push_back(args);
  }
  for (const auto& args : lists) {
    // The first program argument names the program itself and never appears in the parameters, so
    // a dummy is prepended.
    std::vector<std::string> prog = {"qim"};
    prog.insert(prog.end(), args.begin(), args.end());
    auto cmd = build_install_command(PayloadKind::SetupProgram, "setup.exe",
                                     inputs(InstallMode::Passive, prog), {});
    std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
    expected.insert(expected.end(), args.begin(), args.end());
    // Splitting the escaped parameter text must give back exactly the update flags followed by the
    // original arguments, including empty ones and trailing backslashes.
    EXPECT_EQ(split_windows_command_line(cmd.parameters), expected) << cmd.parameters;
  }
}

// The cases show the mode flags (Passive gives /P or /passive, Quiet gives /S or /quiet, and
// BasicUi gives no setup flag and drops /R but gives /qb+), installer arguments after the program
// arguments for setup programs but before AUTOLAUNCHAPP for packages, msiexec taken from System32
// only when a system root is given, and the package path quoted only when it holds a space.
TEST(Command, SetupProgramAndInstallerPackage) {
  const std::filesystem::path exe = "C:\\Temp\\QIM-1.2.0-installer.exe";
  const std::filesystem::path msi = "C:\\Temp\\QIM-1.2.0-installer.msi";
  const std::filesystem::path spaced = "C:\\Users\\A B\\QIM-1.2.0-installer.msi";
  const std::vector<std::string> prog = {"C:\\QIM\\qim.exe"};
  struct Case {
    PayloadKind kind;
    std::filesystem::path path;
    InstallInputs in;
    std::optional<std::string> systemroot;
    std::string program, params;
  } cases[] = {
      {PayloadKind::SetupProgram,
       exe,
       inputs(InstallMode::Passive, prog),
       {},
       exe.string(),
       "/P /R /UPDATE /ARGS"},
      {PayloadKind::SetupProgram,
       exe,
       inputs(InstallMode::Passive, {"qim", "--flag"}),
       {},
       exe.string(),
       "/P /R /UPDATE /ARGS --flag"},
      {PayloadKind::SetupProgram,
       exe,
       inputs(InstallMode::Quiet, {"qim", "C:\\Program Files\\", "a\"b"}, {"/D=x y"}),
       {},
       exe.string(),
       "/S /R /UPDATE /ARGS \"C:\\Program Files\\\\\" a\\\"b /D=x y"},
      {PayloadKind::SetupProgram,
       exe,
       inputs(InstallMode::BasicUi, {}),
       {},
       exe.string(),
       "/UPDATE /ARGS"},
      {PayloadKind::InstallerPackage, msi, inputs(InstallMode::Passive, prog), "C:\\Windows",
       "C:\\Windows\\System32\\msiexec.exe",
       "/i C:\\Temp\\QIM-1.2.0-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"\""},
      {PayloadKind::InstallerPackage,
       msi,
       inputs(InstallMode::Quiet, {"qim", "-x=a b", "", "plain"}, {"TARGETDIR=x"}),
       {},
       "msiexec.exe",
       "/i C:\\Temp\\QIM-1.2.0-installer.msi /quiet /promptrestart TARGETDIR=x AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"-x=\"\"a b\"\" \"\"\"\" plain\""},
      {PayloadKind::InstallerPackage,
       spaced,
       inputs(InstallMode::BasicUi, prog),
       {},
       "msiexec.exe",
       "/i \"C:\\Users\\A B\\QIM-1.2.0-installer.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True "
       "LAUNCHAPPARGS=\"\""},
  };
  for (const auto& c : cases) {
    auto cmd = build_install_command(c.kind, c.path, c.in, c.systemroot);
    EXPECT_EQ(cmd.program, c.program);
    EXPECT_EQ(cmd.parameters, c.params);
  }
}

// Only the owner's execute bit is checked.
bool is_executable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// The zip cases show which entry becomes the installer: a top-level .exe or .msi rather than one
// in a folder, a-setup.exe ahead of b-setup.exe although listed later, and not notes.exe.txt.
TEST(Prepare, WritesEachKindIntoItsOwnFolder) {
  auto root = scratch_dir("prepare");
  auto in = inputs(InstallMode::Passive, {"qim", "--flag"});
  struct Case {
    std::string package;
    std::string installer;  // file name inside the new folder
  } cases[] = {
      {"MZ setup program", "QIM-1.2.0-installer.exe"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "package", "QIM-1.2.0-installer.msi"},
      {make_zip({{"readme.txt", "r"},
                 {"docs/", ""},
                 {"docs/x.exe", "MZ inner"},
                 {"b-setup.exe", "MZ b"},
                 {"a-setup.exe", "MZ a"}}),
       "a-setup.exe"},
      {make_zip({{"QIM.msi", "msi bytes"}, {"notes.exe.txt", "n"}}), "QIM.msi"},
  };
  for (const auto& c : cases) {
    auto cmd = prepare_install(c.package, in, root);
    ASSERT_TRUE(cmd.ok()) << cmd.error();
    // For installer packages the program is msiexec, so the installer's path is the token after
    // /i.
    auto path = c.installer.ends_with(".msi")
                    ? std::filesystem::path(split_windows_command_line(cmd->parameters)[1])
                    : std::filesystem::path(cmd->program);
    EXPECT_EQ(path.filename(), c.installer);
    auto folder = path.parent_path().filename().string();
    // The folder name is "QIM-1.2.0-updater-" followed by exactly six alphanumeric characters.
    ASSERT_EQ(folder.size(), std::string("QIM-1.2.0-updater-").size() + 6) << folder;
    EXPECT_TRUE(folder.starts_with("QIM-1.2.0-updater-")) << folder;
    for (char ch : folder.substr(folder.size() - 6)) EXPECT_TRUE(std::isalnum(ch)) << folder;
    EXPECT_EQ(path.parent_path().parent_path(), root);
    EXPECT_TRUE(is_executable(path));
    // Zip packages are unpacked, so only raw setup programs and installer packages are compared
    // byte for byte.
    if (!c.package.starts_with("PK")) {
      EXPECT_EQ(read_file(path), c.package);
    }
  }
  // Four packages, four folders, all kept.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 4);
}

// Sets the process's umask for the scope of a case.
struct Umask {
  // umask() returns the previous mask, which the destructor puts back. Copying is deleted so that
  // no mask is restored twice.
  explicit Umask(mode_t mask) : saved(::umask(mask)) {}
  ~Umask() { ::umask(saved); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  mode_t saved;
};

// The permission bits in octal, as a umask is written ("-" when the path cannot be read).
std::string octal(mode_t mode) {
  // "%04o" of a value masked to 07777 gives four digits, which with the NUL fit in eight bytes.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}
std::string mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // lstat reads a link's own mode, not its target's. The mask keeps the setuid, setgid and sticky
  // bits, so stray ones would also fail the comparison.
  return ::lstat(p.c_str(), &st) == 0 ? octal(st.st_mode & 07777) : "-";
}

// Another local user can read nothing of the package, whatever the umask: the folder and every
// folder in it are rwx for the user alone, the installer rwx and every other file rw.
TEST(Prepare, TheFolderIsTheUsersAloneWhateverTheUmask) {
  const std::string packages[] = {
      "MZ setup program",
      make_zip({{"QIM-setup.exe", "MZ setup"},
                {"readme.txt", "r"},
                {"data/", ""},
                {"data/deeper/file.bin", "x"}}),
  };
  // 000 would grant everyone everything and 0277 would leave the owner without write or execute,
  // so the expected modes hold only if they are set explicitly rather than left to the umask.
  for (mode_t mask : {022, 000, 0277}) {
    for (const auto& package : packages) {
      auto root = scratch_dir("private");
      // The lambda ends the Umask's scope before the checks, so only prepare_install runs under
      // the test mask.
      auto cmd = [&] {
        Umask scoped(mask);
        return prepare_install(package, inputs(InstallMode::Passive, {"qim"}), root);
      }();
      ASSERT_TRUE(cmd.ok()) << cmd.error();
      const std::filesystem::path installer = cmd->program;
      const auto folder = installer.parent_path();
      EXPECT_EQ(mode_of(folder), "0700") << "umask " << octal(mask) << ": " << folder;
      size_t seen = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const char* wanted = entry.is_directory() || entry.path() == installer ? "0700" : "0600";
        EXPECT_EQ(mode_of(entry.path()), wanted) << "umask " << octal(mask) << ": " << entry.path();
        ++seen;
      }
      // The zip yields five entries: the setup program, readme.txt, data/, data/deeper/ (made
      // although the archive lists no entry for it) and file.bin.
      EXPECT_EQ(seen, package.starts_with("PK") ? 5u : 1u) << "umask " << octal(mask);
    }
  }
}

// Unknown payloads fail before any folder is made. Zip failures happen after the folder exists and
// leave it in place. The long-name case shows the name cut to its first 120 bytes, then an
// ellipsis and the full length: 3 + 200 + 4 = 207.
TEST(Prepare, RefusedPackages) {
  auto in = inputs(InstallMode::Passive, {"qim"});
  struct Case {
    std::string package;
    std::string error;
    bool folder_made;
  } cases[] = {
      {"neither kind", "invalid updater binary format", false},
      {make_zip({{"sub/", ""}, {"sub/setup.exe", "MZ"}, {"readme.txt", "r"}}),
       "binary for the current target not found in the archive", true},
      {make_zip({{"setup.exe", std::string(4096, 'x'), true}}), "Compression method not supported",
       true},
      {make_zip({{"../evil.exe", "MZ"}}), "Invalid file name in archive: ../evil.exe", true},
      {make_zip({{"../" + std::string(200, 'e') + ".exe", "MZ"}}),
       "Invalid file name in archive: ../" + std::string(117, 'e') + "\u2026 (207 bytes in all)",
       true},
      {std::string("PK\x03\x04", 4) + "truncated", "?", true},
  };
  for (const auto& c : cases) {
    auto root = scratch_dir("refused");
    auto cmd = prepare_install(c.package, in, root);
    ASSERT_FALSE(cmd.ok());
    // "?" accepts any error text for the truncated archive.
    if (c.error != "?") {
      EXPECT_EQ(cmd.error(), c.error);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), c.folder_made ? 1 : 0)
        << c.error;
    // Where "../evil.exe" would land: beside the new folder.
    EXPECT_FALSE(std::filesystem::exists(root / "evil.exe"));
  }
}

// The whole installation: a test installer inside a package is started with the update
// parameters, the clean-up hook runs first, and the process ends with exit code 0.
TEST(InstallUpdate, StartsInstallerAndExitsZero) {
  auto dir = scratch_dir("e2e");
  auto record = dir / "args.txt";
  // The script writes its arguments one per line to a temporary file and then renames it, so the
  // poll below never reads a half-written record.
  std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
      record.string() +
      ".tmp'\n"
      "mv '" +
      record.string() + ".tmp' '" + record.string() + "'\n";
  auto package = make_zip({{"QIM-setup.exe", script}});
  auto cleaned = dir / "cleaned";
  // The trailing backslash and the embedded quote make the arguments pass through the setup
  // escaping and come back whole. "/NCRC" is an installer argument and must come last.
  auto in = inputs(InstallMode::Passive, {"/opt/qim/qim", "--flag", "a b\\", "q\"x"}, {"/NCRC"});
  in.cleanup = [cleaned] { testing::write_file(cleaned, "yes"); };
  ASSERT_EQ(setenv("TMPDIR", dir.c_str(), 1), 0);
  // install_update ends the process itself, so it runs in a death-test child whose exit code must
  // be 0. Its result is never used.
  EXPECT_EXIT((void)install_update(package, in), ::testing::ExitedWithCode(0), "");
  // The installer outlives the child, so the record is polled for up to 100 × 50 ms, which is five
  // seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(record), "/P\n/R\n/UPDATE\n/ARGS\n--flag\na b\\\nq\"x\n/NCRC\n");
  EXPECT_EQ(read_file(cleaned), "yes");
}

}  // namespace
}  // namespace updater
