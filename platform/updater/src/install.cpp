// Recognising the package and putting the installer under the temporary folder.
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "install.hpp"
#include "os/errors.hpp"
#include "os/files.hpp"
#include "zip.hpp"

namespace updater {
namespace {

// Writes the bare installer; a partly written file is removed again.
common::Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto made = os::create_private_file(path);
  if (!made) return common::err(made.error());
  os::FileHandle f = std::move(made).value();
  // A short write counts as a failure, and errno is read at once, before fclose can change it.
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  std::string text = ok ? "" : os::os_error_text(errno);
  // The close is checked too, because buffered bytes are only written then; its error is reported
  // only when the write itself succeeded, so the first error wins.
  if (std::fclose(f.release()) != 0 && ok) {
    ok = false;
    text = os::os_error_text(errno);
  }
  if (!ok) {
    std::error_code ignored;
    // Removal errors are ignored so that the caller sees the write's error, not the clean-up's.
    std::filesystem::remove(path, ignored);
    return common::err(text);
  }
  return {};
}

// The first regular top-level file, in name order, whose extension is exactly exe or msi.
std::optional<std::pair<std::filesystem::path, PayloadKind>> find_installer(
    const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  std::vector<std::filesystem::path> names;
  // The first iteration error ends the listing; subfolders are not searched.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path());
  }
  if (ec) {
    error = os::os_error_text(ec.value());
    return std::nullopt;
  }
  // Sorting makes the choice independent of the order in which the system lists entries; the first
  // name wins whatever its kind, so a.msi is chosen over b.exe.
  std::sort(names.begin(), names.end());
  for (const auto& p : names) {
    if (p.extension() == ".exe") return std::pair{p, PayloadKind::SetupProgram};
    if (p.extension() == ".msi") return std::pair{p, PayloadKind::InstallerPackage};
  }
  error = "binary for the current target not found in the archive";
  return std::nullopt;
}

}  // namespace

common::Result<PayloadKind> detect_payload(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.starts_with(magic); };
  using namespace std::string_view_literals;
  // Each signature is compared against the start of the bytes only, archives first; a package
  // shorter than a signature just fails that test.
  if (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv) || starts("PK\x07\x08"sv) ||
      starts("PK00PK\x03\x04"sv)) {
    return PayloadKind::Zip;
  }
  if (starts("MZ"sv)) return PayloadKind::SetupProgram;
  if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PayloadKind::InstallerPackage;
  return common::err("invalid updater binary format");
}

common::Result<std::filesystem::path> create_update_folder(const std::filesystem::path& temp_root,
                                                           const InstallInputs& inputs) {
  static constexpr std::string_view kAlnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // libsodium must be initialised before randombytes_uniform is used; calling it again is
  // harmless.
  if (sodium_init() < 0) return common::err("random source unavailable");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = inputs.product_name + "-" + inputs.version + "-updater-";
    // randombytes_uniform draws each of the six characters evenly from the 62 letters and digits.
    for (int i = 0; i < 6; ++i) name += kAlnum[randombytes_uniform(kAlnum.size())];
    auto path = temp_root / name;
    auto made = os::create_private_dir(path);
    // An error from the folder call ends the loop at once; a false value draws another name, and
    // after 100 such tries EEXIST's text is returned.
    if (!made) return common::err(made.error());
    if (made.value()) return path;
  }
  return common::err(os::os_error_text(EEXIST));
}

common::Result<InstallCommand> prepare_install(std::string_view package,
                                               const InstallInputs& inputs,
                                               const std::filesystem::path& temp_root) {
  // The bytes are recognised before any folder exists, so an unknown format leaves nothing on
  // disk.
  auto kind = detect_payload(package);
  if (!kind) return common::err(kind.error());
  auto folder = create_update_folder(temp_root, inputs);
  if (!folder) return common::err(folder.error());

  std::filesystem::path installer;
  PayloadKind installer_kind = kind.value();
  if (kind.value() == PayloadKind::Zip) {
    auto extracted = detail::extract_zip(package, folder.value());
    if (!extracted) return common::err(extracted.error());
    std::string error;
    auto found = find_installer(folder.value(), error);
    if (!found) return common::err(error);
    // For an archive, the installer's kind comes from the extracted file's extension, not from the
    // archive's bytes.
    installer = found->first;
    installer_kind = found->second;
  } else {
    const char* ext = kind.value() == PayloadKind::SetupProgram ? ".exe" : ".msi";
    // A bare installer is written as {product}-{version}-installer.exe or .msi inside the new
    // folder.
    installer = folder.value() / (inputs.product_name + "-" + inputs.version + "-installer" + ext);
    auto written = write_new_file(installer, package);
    if (!written) return common::err(written.error());
  }
  // Started directly where no Windows loader is in between; like the rest of the folder, for the
  // user alone.
  std::error_code ec;
  // replace sets exactly owner read, write and execute, dropping any group or other bits the file
  // was created with.
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return common::err(os::os_error_text(ec.value()));

  std::optional<std::string> systemroot;
  // An unset SYSTEMROOT leaves the installer package tool named without a folder.
  if (const char* v = std::getenv("SYSTEMROOT")) systemroot = v;
  auto command = build_install_command(installer_kind, installer, inputs, systemroot);
  // The folder is recorded so that start_installer can remove it when the start fails.
  command.folder = folder.value();
  return command;
}

}  // namespace updater
