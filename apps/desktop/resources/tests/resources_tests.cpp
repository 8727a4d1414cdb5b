// Reads the compiled Windows resource file and checks what the executable will carry: the icon
// group and its PNG images, the version record and the application manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::string;

// Reads the whole file as raw bytes. Binary mode keeps CR/LF pairs unchanged, and a file that
// cannot be opened throws instead of reading as empty.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Little-endian read of `width` bytes. It starts from the highest byte and shifts down, so bytes
// 0x34 0x12 give 0x1234. Any read that would pass the end throws, which makes a truncated
// structure fail the test.
std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  if (at + width > b.size()) throw std::out_of_range("read past the end");
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16(const Bytes& b, std::size_t at) {
  // Narrows the 32-bit value, which cannot exceed 0xFFFF for two bytes.
  return le(b, at, 2);
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
  return le(b, at, 4);
}
// Big-endian, as PNG headers and ICNS lengths store their numbers.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("read past the end");
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::size_t align4(std::size_t n) {
  // Rounds up to the next multiple of 4: 5 becomes 8, and 8 stays 8.
  return (n + 3) & ~std::size_t{3};
}

// A NUL-terminated UTF-16 text at `at`; returns it (ASCII only here) and moves `at` past it.
std::string utf16(const Bytes& b, std::size_t& at) {
  std::string out;
  // Reads 16-bit units until a zero unit. A text without its terminator runs into the bounds check
  // and throws.
  for (std::uint16_t c; (c = u16(b, at)) != 0; at += 2) {
    if (c > 0x7f) throw std::runtime_error("non-ASCII resource text");
    out += static_cast<char>(c);
  }
  // Steps past the terminating zero unit too.
  at += 2;
  return out;
}

// A type or name: an ordinal (0xFFFF marker) or a text.
std::string res_id(const Bytes& b, std::size_t& at) {
  // An ordinal is the 0xFFFF marker followed by a 16-bit number, 4 bytes in all. It becomes
  // "#<number>", so ordinal 14 reads as "#14".
  if (u16(b, at) == 0xffff) {
    at += 4;
    return "#" + std::to_string(u16(b, at - 2));
  }
  return utf16(b, at);
}

struct Resource {
  std::uint16_t memory_flags, language;
  Bytes data;
};
using Resources = std::map<std::pair<std::string, std::string>, Resource>;  // (type, name)

Resources parse_res(const Bytes& b) {
  Resources out;
  for (std::size_t at = 0; at < b.size();) {
    // Each entry starts with its data size, then its header size. Data begins header_size bytes
    // after the entry start.
    std::uint32_t data_size = u32(b, at), header_size = u32(b, at + 4);
    std::size_t p = at + 8;
    std::string type = res_id(b, p);
    std::string name = res_id(b, p);
    // After the type and name the header is realigned to 4. The two 16-bit fields read next sit 4
    // and 6 bytes past that point.
    p = align4(p);
    Resource r{u16(b, p + 4), u16(b, p + 6), b.substr(at + header_size, data_size)};
    // substr stops at the end of the file, so a short result means the entry claims more data than
    // the file holds.
    if (r.data.size() != data_size) throw std::runtime_error("truncated resource");
    // The file opens with an empty entry of type and name 0.
    if (!(type == "#0" && data_size == 0)) out.emplace(std::pair{type, name}, std::move(r));
    // Entries start on 4-byte boundaries, so the next one begins after padding.
    at = align4(at + header_size + data_size);
  }
  return out;
}

// One node of a version record: key, value bytes, text or binary, children.
struct VersionNode {
  std::string key;
  bool text;
  Bytes value;
  std::vector<VersionNode> children;
};

VersionNode parse_version_node(const Bytes& b, std::size_t at) {
  // Every node starts with its total length, its value length and a type word that is 1 for text.
  // The key follows, then the aligned value and the aligned children, up to `end`.
  std::size_t end = at + u16(b, at);
  std::uint16_t value_length = u16(b, at + 2);
  VersionNode n;
  n.text = u16(b, at + 4) == 1;
  std::size_t p = at + 6;
  n.key = utf16(b, p);
  p = align4(p);
  // Text lengths count 16-bit units, so a text value_length of 5 means 10 bytes. Binary lengths
  // are already in bytes.
  std::size_t value_bytes = n.text ? value_length * 2u : value_length;
  n.value = b.substr(p, value_bytes);
  // Each child's own leading length gives the step to the next sibling, aligned to 4.
  for (p = align4(p + value_bytes); p < end; p = align4(p + u16(b, p)))
    n.children.push_back(parse_version_node(b, p));
  return n;
}

std::string text_value(const VersionNode& n) {
  // Reads the value from its start as one NUL-terminated text.
  std::size_t at = 0;
  return utf16(n.value, at);
}

struct Png {
  std::uint32_t width, height;
  int depth, colour_type;
};
std::optional<Png> png_header(const Bytes& b) {
  // 33 bytes is the smallest PNG that holds the signature, the first chunk's length and type, the
  // 13-byte IHDR body and its CRC. Width, height, bit depth and colour type then sit at fixed
  // offsets.
  if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  return Png{be32(b, 16), be32(b, 20), static_cast<unsigned char>(b[24]),
             static_cast<unsigned char>(b[25])};
}

const Resources& resources() {
  // Parsed once, on first use. A missing or malformed file throws into the first test that calls
  // this.
  static const Resources r = parse_res(read_file(QIM_WINDOWS_RES));
  return r;
}

// The resource type ordinals in the "#<n>" form that res_id produces.
const std::string RT_ICON = "#3", RT_GROUP_ICON = "#14", RT_VERSION = "#16", RT_MANIFEST = "#24";

TEST(WindowsResources, HoldOnlyTheIconsVersionAndManifest) {
  std::vector<std::pair<std::string, std::string>> keys;
  // The map yields keys in sorted order, so the expected list is sorted to match. Any extra or
  // missing resource fails.
  for (const auto& [key, r] : resources()) keys.push_back(key);
  std::vector<std::pair<std::string, std::string>> expected = {
      {RT_ICON, "#1"},           {RT_ICON, "#2"},    {RT_ICON, "#3"},
      {RT_ICON, "#4"},           {RT_ICON, "#5"},    {RT_ICON, "#6"},
      {RT_GROUP_ICON, "#32512"}, {RT_VERSION, "#1"}, {RT_MANIFEST, "#1"}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

TEST(WindowsResources, IconGroupHasSixPngImagesInOrder) {
  const Bytes& group = resources().at({RT_GROUP_ICON, "#32512"}).data;
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(u16(group, 0), 0);  // reserved
  EXPECT_EQ(u16(group, 2), 1);  // icon, not cursor
  ASSERT_EQ(u16(group, 4), 6);
  // A 6-byte group header followed by six 14-byte entries: 6 + 84 = 90 bytes.
  ASSERT_EQ(group.size(), 6u + 6 * 14);

  // The same images as the committed icon.ico, whose first is the window icon's source.
  const Bytes ico = read_file(std::string(QIM_ICONS_DIR) + "/icon.ico");
  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    std::size_t e = 6 + 14 * i;
    // A width or height byte can only hold up to 255, so 256 is stored as 0 and 256 % 256 gives
    // that 0.
    EXPECT_EQ(static_cast<unsigned char>(group[e]), sizes[i] % 256);  // 0 stands for 256
    EXPECT_EQ(static_cast<unsigned char>(group[e + 1]), sizes[i] % 256);
    EXPECT_EQ(u16(group, e + 4), 1);   // planes
    EXPECT_EQ(u16(group, e + 6), 32);  // bits per pixel
    std::uint32_t bytes = u32(group, e + 8);
    // The last field of each entry names the icon resource that holds the image bytes.
    std::string id = "#" + std::to_string(u16(group, e + 12));
    ASSERT_TRUE(resources().count({RT_ICON, id})) << id;
    const Bytes& image = resources().at({RT_ICON, id}).data;
    EXPECT_EQ(image.size(), bytes);
    std::optional<Png> png = png_header(image);
    ASSERT_TRUE(png) << "not a PNG";
    EXPECT_EQ(png->width, sizes[i]);
    EXPECT_EQ(png->height, sizes[i]);
    EXPECT_EQ(png->depth, 8);
    EXPECT_EQ(png->colour_type, 6) << "32-bit RGBA";
    // In the .ico file each 16-byte directory entry follows a 6-byte header and holds the image's
    // byte count at +8 and its file offset at +12. Each resource must equal those bytes exactly,
    // in the same order.
    EXPECT_TRUE(image == ico.substr(u32(ico, 6 + 16 * i + 12), u32(ico, 6 + 16 * i + 8)));
  }
  // Uses the resource named by the group's first entry, the 32-pixel image.
  const Bytes first = resources().at({RT_ICON, "#" + std::to_string(u16(group, 6 + 12))}).data;
  EXPECT_TRUE(first == read_file(std::string(QIM_ICONS_DIR) + "/32x32.png"));
}

TEST(WindowsResources, VersionRecord) {
  const Bytes& data = resources().at({RT_VERSION, "#1"}).data;
  VersionNode root = parse_version_node(data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  const Bytes& f = root.value;
  // The root's value is the fixed-size binary record, whose 32-bit fields are read at their
  // offsets.
  ASSERT_EQ(f.size(), 52u);
  EXPECT_EQ(u32(f, 0), 0xfeef04bdu);  // signature
  const std::uint32_t ms = 0 << 16 | 1, ls = 39u << 16 | 0;
  EXPECT_EQ(u32(f, 8), ms) << "file version";
  EXPECT_EQ(u32(f, 12), ls) << "file version";
  EXPECT_EQ(u32(f, 16), ms) << "product version";
  EXPECT_EQ(u32(f, 20), ls) << "product version";
  EXPECT_EQ(u32(f, 28), 0u) << "no flags";
  EXPECT_EQ(u32(f, 32), 0x40004u) << "Windows NT, 32-bit";
  EXPECT_EQ(u32(f, 36), 1u) << "application";
  EXPECT_EQ(u32(f, 40), 0u);

  // The string table must come first and the variable table second.
  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, "StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionNode& table = strings.children[0];
  EXPECT_EQ(table.key, "000004b0");
  std::vector<std::pair<std::string, std::string>> values;
  for (const VersionNode& s : table.children) {
    EXPECT_TRUE(s.text) << s.key;
    values.emplace_back(s.key, text_value(s));
  }
  EXPECT_EQ(values,
            (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "qim"},
                                                              {"FileDescription", "QIM"},
                                                              {"FileVersion", "0.1.39"},
                                                              {"ProductName", "QIM"},
                                                              {"ProductVersion", "0.1.39"}}));

  const VersionNode& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, "Translation");
  ASSERT_EQ(vars.children[0].value.size(), 4u);
  // The two halves of the translation value match the two halves of the string table key
  // "000004b0".
  EXPECT_EQ(u16(vars.children[0].value, 0), 0x0000);
  EXPECT_EQ(u16(vars.children[0].value, 2), 0x04b0);
}

TEST(WindowsResources, ManifestDeclaresOnlyTheCommonControlsDependency) {
  const Bytes& text = resources().at({RT_MANIFEST, "#1"}).data;
  // The embedded manifest must equal the source file byte for byte. The fragment checks below then
  // pin its content.
  EXPECT_EQ(text, read_file(QIM_MANIFEST_FILE));
  for (const char* part :
       {"<dependency>", "<dependentAssembly>", "type=\"win32\"",
        "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  for (const char* absent : {"dpiAware", "dpiAwareness", "requestedExecutionLevel", "trustInfo",
                             "compatibility", "<file", "<description"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // One assembly identity: the dependency's.
  EXPECT_EQ(text.find("assemblyIdentity"), text.rfind("assemblyIdentity"));
}

// The other bundle icons, made by the same script: PNGs of their sizes and a well-formed ICNS
// whose elements are PNGs of the size their type stands for.
TEST(BundleIcons, PngSizesAndIcnsElements) {
  const std::string dir = QIM_ICONS_DIR;
  for (const auto& [file, size] : {std::pair<std::string, std::uint32_t>{"32x32.png", 32},
                                   {"128x128.png", 128},
                                   {"128x128@2x.png", 256}}) {
    std::optional<Png> png = png_header(read_file(dir + "/" + file));
    ASSERT_TRUE(png) << file;
    EXPECT_EQ(png->width, size) << file;
    EXPECT_EQ(png->height, size) << file;
    EXPECT_EQ(png->colour_type, 6) << file;
  }
  const Bytes icns = read_file(dir + "/icon.icns");
  ASSERT_EQ(icns.compare(0, 4, "icns"), 0);
  // The length after the "icns" tag is big-endian and covers the whole file, header included.
  ASSERT_EQ(be32(icns, 4), icns.size());
  const std::map<std::string, std::uint32_t> type_sizes = {
      {"icp4", 16},   {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  std::set<std::string> seen;
  for (std::size_t at = 8; at < icns.size();) {
    std::string type = icns.substr(at, 4);
    std::uint32_t length = be32(icns, at + 4);
    // Each element's length includes its own 8-byte type-and-length header. Checking at least 8
    // keeps length - 8 from wrapping around.
    ASSERT_GE(length, 8u) << type;
    ASSERT_TRUE(type_sizes.count(type)) << "unexpected element " << type;
    std::optional<Png> png = png_header(icns.substr(at + 8, length - 8));
    ASSERT_TRUE(png) << type;
    EXPECT_EQ(png->width, type_sizes.at(type)) << type;
    EXPECT_EQ(png->height, type_sizes.at(type)) << type;
    seen.insert(type);
    at += length;
    // An element whose length would carry past the file's end stops the scan here.
    ASSERT_LE(at, icns.size()) << "element " << type << " runs past the end";
  }
  // With unknown types already refused, equal counts mean every listed type appears at least once.
  EXPECT_EQ(seen.size(), type_sizes.size());
}

}  // namespace
