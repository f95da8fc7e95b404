/*
 * Helpers for the update tests: whole-file reading and writing, shell commands, base64 encoding, a
 * self-removing temporary folder, and minisign keys, signatures and package archives made by
 * running external tools. Commands are built by joining unquoted paths into one std::system
 * string, so test paths must hold no spaces or shell characters.
 */
#pragma once
// Test helpers: a temporary folder, a minisign key pair made by the real
// minisign tool, signing a file with it, and building a package archive.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvox::update::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  // Binary mode returns the bytes unchanged; a file that cannot be opened yields an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  // Parent folders are created first, so a test can write a deep path in one call.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns std::system's raw status. The helpers here ignore it and judge success by the files they
// produce.
inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full 3-byte group becomes four characters from 6-bit slices of a 24-bit value.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // A leftover byte gives two characters plus "==", and two leftover bytes give three plus "=". So
  // 4 input bytes encode to 4 + 4 = 8 characters.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kelvox-update-XXXXXX").string();
    // mkdtemp fills in the X characters in place and creates the folder with owner-only access.
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(root_, ec);
  }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

// A key pair in `dir` (key.pub, key.sec) made by minisign without a password.
inline void make_key_pair(const fs::path& dir, const std::string& name = "key") {
  const std::string cmd = std::string(KELVOX_MINISIGN) + " -G -W -f -p " + (dir / (name + ".pub")).string() + " -s " +
                          (dir / (name + ".sec")).string() + " >/dev/null 2>&1";
  run(cmd);
}

// Signs `file` into `file`.minisig; legacy = the old non-prehashed form.
inline std::string sign(const fs::path& dir, const fs::path& file, bool legacy = false, const std::string& name = "key",
                        const std::string& comment = "kelvox test") {
  // The comment is wrapped in single quotes, so it must not contain one itself.
  const std::string cmd = std::string(KELVOX_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " +
                          (dir / (name + ".sec")).string() + " -m " + file.string() + " -x " + file.string() +
                          ".minisig -t '" + comment + "' >/dev/null 2>&1";
  run(cmd);
  return read_text(file.string() + ".minisig");
}

// A package archive holding <version>/bin/<program> (a shell script printing the version).
inline fs::path make_package(const fs::path& dir, const std::string& version, const std::string& program = "kelvox") {
  const fs::path stage = dir / ("stage-" + version);
  // The archive's single top folder is the version, and the script's output is what tests read to
  // learn which version starts.
  write_text(stage / version / "bin" / program, "#!/bin/sh\necho " + version + "\n");
  // owner_all makes the script executable by its owner.
  fs::permissions(stage / version / "bin" / program, fs::perms::owner_all);
  const fs::path archive = dir / ("kelvox-" + version + ".tar.gz");
  // -C stage makes member names start with the version folder rather than the stage path.
  run("tar -czf " + archive.string() + " -C " + stage.string() + " " + version);
  return archive;
}

}  // namespace kelvox::update::testing
