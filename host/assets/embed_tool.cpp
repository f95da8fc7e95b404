// Build-time tool: compresses every file below a folder with Brotli and writes
//   <out>.bin  the compressed bytes, one after another
//   <out>.S    an assembler file that includes <out>.bin as read-only data
//   <out>.cpp  the entry table and its perfect hash, defining FUNCTION()
// usage: kelvox-embed DIR OUT_PREFIX FUNCTION
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace fs = std::filesystem;
using kelvox::assets::asset_hash;

namespace {

struct File {
  std::string key;
  std::string compressed;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Hash and displace: keys are grouped into buckets by one hash; for each
// bucket, largest first, a seed is searched that puts all its keys into free
// slots under the second hash.
struct PerfectHash {
  std::vector<std::uint32_t> seeds;
  std::vector<std::int32_t> slots;
};

PerfectHash build_hash(const std::vector<File>& files) {
  const size_t n = files.size();
  const size_t buckets = std::max<size_t>(1, n / 2 + 1);
  const size_t slot_count = std::max<size_t>(1, n + n / 4 + 1);
  std::vector<std::vector<size_t>> members(buckets);
  for (size_t i = 0; i < n; ++i) members[asset_hash(files[i].key, 0) % buckets].push_back(i);
  std::vector<size_t> order(buckets);
  for (size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });

  PerfectHash ph{std::vector<std::uint32_t>(buckets, 0), std::vector<std::int32_t>(slot_count, -1)};
  for (size_t b : order) {
    if (members[b].empty()) continue;
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash found");
      std::vector<size_t> taken;
      bool fits = true;
      for (size_t i : members[b]) {
        const size_t slot = asset_hash(files[i].key, seed) % slot_count;
        if (ph.slots[slot] != -1 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(slot);
      }
      if (!fits) continue;
      for (size_t k = 0; k < taken.size(); ++k) ph.slots[taken[k]] = static_cast<std::int32_t>(members[b][k]);
      ph.seeds[b] = seed;
      break;
    }
  }
  return ph;
}

void write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_all(p) == text) return;
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kelvox-embed DIR OUT_PREFIX FUNCTION\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const fs::path out = argv[2];
  const std::string function = argv[3];
  try {
    std::vector<File> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      File f;
      f.key = "/" + fs::relative(entry.path(), dir).generic_string();
      const std::string data = read_all(entry.path());
      f.size = data.size();
      f.compressed = compress(data);
      files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    std::string blob;
    for (File& f : files) {
      f.offset = blob.size();
      blob += f.compressed;
    }
    const PerfectHash ph = build_hash(files);

    const std::string symbol = "kelvox_blob_" + function;
    fs::path bin = out;
    bin += ".bin";
    write_if_changed(bin, blob);
    std::ostringstream s;
    // One file for ELF (Linux) and COFF (the Windows cross build): the
    // assembler file goes through the preprocessor.
    s << "#if defined(__ELF__)\n  .section .rodata\n  .type " << symbol << ", @object\n#else\n"
      << "  .section .rdata,\"dr\"\n#endif\n  .global " << symbol << "\n  .balign 16\n"
      << symbol << ":\n  .incbin \"" << fs::absolute(bin).string() << "\"\n  .byte 0\n"
      << "#if defined(__ELF__)\n  .section .note.GNU-stack,\"\",@progbits\n#endif\n";
    fs::path asm_file = out;
    asm_file += ".S";
    write_if_changed(asm_file, s.str());

    std::ostringstream c;
    c << "// Generated by kelvox-embed from " << dir.string() << "; do not edit.\n"
      << "#include \"assets/asset_table.hpp\"\n\nextern \"C\" const unsigned char " << symbol << "[];\n\n"
      << "namespace kelvox::assets {\nnamespace {\n"
      << "const AssetEntry kEntries[] = {\n";
    for (const File& f : files) {
      c << "  {" << c_string(f.key) << ", " << f.offset << "u, " << f.compressed.size() << "u, " << f.size << "u, "
        << c_string(std::string(kelvox::assets::mime_for(f.key))) << "},\n";
    }
    if (files.empty()) c << "  {\"\", 0u, 0u, 0u, \"\"},\n";
    c << "};\nconst std::uint32_t kSeeds[] = {";
    for (auto v : ph.seeds) c << v << "u, ";
    c << "};\nconst std::int32_t kSlots[] = {";
    for (auto v : ph.slots) c << v << ", ";
    c << "};\n}  // namespace\n\nconst AssetTable& " << function << "() {\n"
      << "  static const AssetTable table{kEntries, " << files.size() << "u, kSeeds, " << ph.seeds.size()
      << "u, kSlots, " << ph.slots.size() << "u, " << symbol << ", " << c_string(dir.string()) << "};\n"
      << "  return table;\n}\n\n}  // namespace kelvox::assets\n";
    fs::path cpp = out;
    cpp += ".cpp";
    write_if_changed(cpp, c.str());
    std::cout << "kelvox-embed: " << files.size() << " files from " << dir.string() << " (" << blob.size()
              << " bytes compressed)\n";
  } catch (const std::exception& e) {
    std::cerr << "kelvox-embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
